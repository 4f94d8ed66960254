#pragma once
// 模块测试: the module check from the window. The loop-back wiring (relay n
// to input m, a list per relay), a table of the channels with PASS/FAIL and
// the times measured from the switch to the read-back and to the input
// following, and over it the verdict, large: 合格 in green or 不合格 in red.
// The check runs through the window's request queue (ModuleCheckRunner);
// 取消 stops it at its next step, switching back what it switched. Closing
// the dialog cancels a check under way; the dialog stays (hidden) until the
// relays are back.
//
// Each check that the module answered to the end is written down as a
// certificate (JSON and a printable HTML page, src/line) in the folder the
// operator names, with the operator line; optionally a row is added to a
// line-wide CSV. The folder, the operator and the CSV are kept in the
// settings file (section "Certificate"); the operator is the one 产线模式
// names on its certificates too (OperatorField).
#include "RequestQueue.h"
#include "Timer.h"

#include <QDialog>
#include <memory>
#include <vector>

class ModuleCheckRunner;
class OperatorField;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QLabel;
class VerdictLabel;
class QPushButton;
class QTableWidget;

class ModuleCheckDialog : public QDialog {
    Q_OBJECT
public:
    // The queue and the tick counter are borrowed and must outlive the dialog.
    // settingsFile: as MainWindowEnv::settingsFile (resolved; "" the per-user store).
    ModuleCheckDialog(RequestQueue& queue, const TickSource& ticks, const QString& settingsFile, QWidget* parent);
    ~ModuleCheckDialog() override;

    // The window's one dialog (made on first use, a child of window named
    // moduleCheckDialog), shown and raised.
    static ModuleCheckDialog* showFor(QWidget* window, RequestQueue& queue, const TickSource& ticks,
                                      const QString& settingsFile);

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
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void reject() override;

private:
    void retranslate();
    void clearTable();
    void showStep(int index);
    void showResult();
    void showVerdict(int verdict);   // -1 none, 0 fail, 1 pass
    void updateButtons();
    void writeCertificate();
    void pickFolder();

    ModuleCheckRunner* m_runner = nullptr;
    std::vector<QLabel*> m_wireLabels;
    std::vector<QComboBox*> m_wires;
    QLabel* m_wiringTitle = nullptr;
    VerdictLabel* m_verdict = nullptr;
    QLabel* m_status = nullptr;
    QTableWidget* m_table = nullptr;
    QPushButton* m_start = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_close = nullptr;
    QGroupBox* m_certBox = nullptr;
    QLabel* m_folderLabel = nullptr;
    QLabel* m_operatorLabel = nullptr;
    QLabel* m_csvLabel = nullptr;
    QLineEdit* m_folder = nullptr;
    QLineEdit* m_operator = nullptr;
    QLineEdit* m_csv = nullptr;
    std::unique_ptr<OperatorField> m_operatorField;
    QPushButton* m_browse = nullptr;
    QLabel* m_certResult = nullptr;
    QString m_settingsFile;
    QString m_port;   // the port and rate the check under way or last run went on
    int m_rate = 0;
    int m_shownVerdict = -1;
    QString m_statusText;   // set by the check; retranslated texts are rebuilt
};
