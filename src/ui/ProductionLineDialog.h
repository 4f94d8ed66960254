#pragma once
// 产线模式: a production line's plan (src/line) as a table: each row's
// position, station address, rate, whether it is checked, its state in the
// progress file beside the plan (to do, claimed, done) and its certificate.
// A bad plan lists its problems, each with its line, and shows no row.
//
// The progress file is read under its lock and the lock given back at once:
// while a program works on the plan (tq38ctl line) the states cannot be read,
// and the dialog says so.
//
// 开始 runs the line on the window's COM port (LineRunner: tq38ctl line's
// loop on a thread of its own); the window closes its own port first
// (lineStarting) and the dialog is modal to the window while it is open. Each
// module's verdict shows large, the rows' states and certificates as the
// line saves them. 停止, closing the dialog or Esc stop the line where it
// leaves the module and the progress consistent; where it stopped is said
// here and to the window (lineEnded).
//
// The operator named on the line's certificates is the module check's
// (OperatorField): kept in the settings when a line starts.
#include "LinePlan.h"
#include "LineRunner.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class VerdictLabel;
class QLineEdit;
class QListWidget;
class QMessageBox;
class OperatorField;
class QPushButton;
class QTableWidget;

class ProductionLineDialog : public QDialog {
    Q_OBJECT
public:
    // settingsFile: as MainWindowEnv::settingsFile (resolved; "" the per-user store).
    ProductionLineDialog(const QString& settingsFile, QWidget* parent);
    ~ProductionLineDialog() override;

    // The window's one dialog (a child of window named productionLineDialog), shown and raised.
    static ProductionLineDialog* showFor(QWidget* window, const QString& settingsFile);

    enum Column { ColPosition, ColAddress, ColRate, ColCheck, ColState, ColCertificate, kColumns };

    // Reads the plan at path and its progress, and shows them.
    void load(const QString& path);
    const Line::Plan& plan() const { return m_plan; }

    // Where the line runs: the window's selected COM port, when there is one.
    void setPortSource(std::function<std::optional<int>()> port) { m_portSource = std::move(port); }
    bool lineRunning() const { return m_runner->running(); }
    // Starts the line on the plan loaded (开始); false, with why in the status, when it cannot.
    bool startLine();
    // Asks the running line to stop (停止).
    void stopLine();

signals:
    // The line is about to take the port: the window lets its own go.
    void lineStarting();
    // The line ended: where, in a line of text for the window's monitor.
    void lineEnded(const QString& text);

protected:
    void changeEvent(QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void reject() override;

private:
    void retranslate();
    void pickPlan();
    void showPlan();
    void updateButtons();
    void log(const QString& text);
    void showVerdict(int kind, const QString& detail);
    void onWaiting(int nextRow);
    void onRowChanged(int row, int state, const QString& certificate);
    void onVerdict(const LineVerdict& v);
    void onAskTakeAsNew(int address, int row);
    void onStopped(int where, int done, int rows);
    void onFinished(int exitCode, const QString& errors);
    QString rowName(int row) const;

    QLabel* m_planLabel = nullptr;
    QLabel* m_operatorLabel = nullptr;
    QLineEdit* m_operator = nullptr;
    std::unique_ptr<OperatorField> m_operatorField;
    QLineEdit* m_path = nullptr;
    QPushButton* m_browse = nullptr;
    QPushButton* m_reload = nullptr;
    QTableWidget* m_table = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_close = nullptr;
    QPushButton* m_start = nullptr;
    QPushButton* m_stop = nullptr;
    QLabel* m_portNote = nullptr;
    VerdictLabel* m_verdict = nullptr;
    QLabel* m_step = nullptr;
    QListWidget* m_log = nullptr;
    QMessageBox* m_question = nullptr;
    LineRunner* m_runner = nullptr;
    std::function<std::optional<int>()> m_portSource;
    int m_linePort = 0;             // the COM port of the running line
    int m_verdictKind = -1;         // the verdict shown (LineVerdict::Kind), -1 none
    QString m_verdictDetail;
    QString m_ended;                // where the last line ended, "" while none did
    bool m_closeWhenStopped = false;
    Line::Plan m_plan;
    QString m_loaded;               // the plan's path as loaded
    std::vector<int> m_states;      // Line::RowState per row, -1 not known
    std::vector<QString> m_certs;   // the certificate per row
    QString m_progressProblem;      // why the progress could not be read; "" when it was
};
