#pragma once
// 模块测试: the module check from the window. The loop-back wiring (relay n
// to input m, a list per relay), a table of the channels with PASS/FAIL and
// the times measured from the switch to the read-back and to the input
// following, and over it the verdict, large: 合格 in green or 不合格 in red.
// The check runs through the window's request queue (ModuleCheckRunner);
// 取消 stops it at its next step, switching back what it switched. Closing
// the dialog cancels a check under way; the dialog stays (hidden) until the
// relays are back.
#include "RequestQueue.h"
#include "Timer.h"

#include <QDialog>
#include <vector>

class ModuleCheckRunner;
class QComboBox;
class QLabel;
class QPushButton;
class QTableWidget;

class ModuleCheckDialog : public QDialog {
    Q_OBJECT
public:
    // The queue and the tick counter are borrowed and must outlive the dialog.
    ModuleCheckDialog(RequestQueue& queue, const TickSource& ticks, QWidget* parent);
    ~ModuleCheckDialog() override;

    // The window's one dialog (made on first use, a child of window named
    // moduleCheckDialog), shown and raised.
    static ModuleCheckDialog* showFor(QWidget* window, RequestQueue& queue, const TickSource& ticks);

    // The wiring as the lists say: relay n - 1 -> input 1..4, 0 none.
    std::vector<int> wiring() const;
    void setWiring(const std::vector<int>& wiring);
    ModuleCheckRunner& runner() const { return *m_runner; }

    // The channels' rows: relays 1-6, then inputs 1-4.
    static constexpr int kRows = 10;
    enum Column { ColChannel, ColVerdict, ColReadBack, ColInput, ColWhy, kColumns };

    void start();
    void cancel();

protected:
    void changeEvent(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void reject() override;

private:
    void retranslate();
    void clearTable();
    void showStep(int index);
    void showResult();
    void showVerdict(int verdict);   // -1 none, 0 fail, 1 pass
    void updateButtons();

    ModuleCheckRunner* m_runner = nullptr;
    std::vector<QLabel*> m_wireLabels;
    std::vector<QComboBox*> m_wires;
    QLabel* m_wiringTitle = nullptr;
    QLabel* m_verdict = nullptr;
    QLabel* m_status = nullptr;
    QTableWidget* m_table = nullptr;
    QPushButton* m_start = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_close = nullptr;
    int m_shownVerdict = -1;
    QString m_statusText;   // set by the check; retranslated texts are rebuilt
};
