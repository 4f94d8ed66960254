#pragma once
// 产线模式: a production line's plan (src/line) as a table: each row's
// position, station address, rate, whether it is checked, its state in the
// progress file beside the plan (to do, claimed, done) and its certificate.
// A bad plan lists its problems, each with its line, and shows no row.
//
// The progress file is read under its lock and the lock given back at once:
// while a program works on the plan (tq38ctl line) the states cannot be read,
// and the dialog says so.
#include "LinePlan.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

class ProductionLineDialog : public QDialog {
    Q_OBJECT
public:
    explicit ProductionLineDialog(QWidget* parent);
    ~ProductionLineDialog() override;

    // The window's one dialog (a child of window named productionLineDialog), shown and raised.
    static ProductionLineDialog* showFor(QWidget* window);

    enum Column { ColPosition, ColAddress, ColRate, ColCheck, ColState, ColCertificate, kColumns };

    // Reads the plan at path and its progress, and shows them.
    void load(const QString& path);
    const Line::Plan& plan() const { return m_plan; }

protected:
    void changeEvent(QEvent* e) override;

private:
    void retranslate();
    void pickPlan();
    void showPlan();

    QLabel* m_planLabel = nullptr;
    QLineEdit* m_path = nullptr;
    QPushButton* m_browse = nullptr;
    QPushButton* m_reload = nullptr;
    QTableWidget* m_table = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_close = nullptr;
    Line::Plan m_plan;
    QString m_loaded;               // the plan's path as loaded
    std::vector<int> m_states;      // Line::RowState per row, -1 not known
    std::vector<QString> m_certs;   // the certificate per row
    QString m_progressProblem;      // why the progress could not be read; "" when it was
};
