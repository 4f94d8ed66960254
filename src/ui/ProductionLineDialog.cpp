#include "ProductionLineDialog.h"

#include "LinePlanText.h"
#include "LineProgress.h"
#include "UiText.h"

#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

ProductionLineDialog::ProductionLineDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("productionLineDialog"));
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    m_planLabel = new QLabel(this);
    m_path = new QLineEdit(this);
    m_path->setObjectName(QStringLiteral("planPath"));
    m_planLabel->setBuddy(m_path);
    m_browse = new QPushButton(this);
    m_browse->setObjectName(QStringLiteral("planBrowse"));
    m_reload = new QPushButton(this);
    m_reload->setObjectName(QStringLiteral("planLoad"));
    row->addWidget(m_planLabel);
    row->addWidget(m_path, 1);
    row->addWidget(m_browse);
    row->addWidget(m_reload);
    layout->addLayout(row);

    m_table = new QTableWidget(0, kColumns, this);
    m_table->setObjectName(QStringLiteral("planTable"));
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setWordWrap(false);
    m_table->verticalHeader()->setVisible(false);
    m_table->horizontalHeader()->setStretchLastSection(true);
    for (int c = ColPosition; c < ColCertificate; ++c)
        m_table->horizontalHeader()->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    layout->addWidget(m_table, 1);

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("planStatus"));
    m_status->setWordWrap(true);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_status);
    auto* buttons = new QHBoxLayout;
    m_close = new QPushButton(this);
    buttons->addStretch(1);
    buttons->addWidget(m_close);
    layout->addLayout(buttons);
    for (QPushButton* b : {m_browse, m_reload, m_close}) b->setAutoDefault(false);

    connect(m_browse, &QPushButton::clicked, this, &ProductionLineDialog::pickPlan);
    connect(m_reload, &QPushButton::clicked, this, [this] { load(m_path->text().trimmed()); });
    connect(m_path, &QLineEdit::returnPressed, this, [this] { load(m_path->text().trimmed()); });
    connect(m_close, &QPushButton::clicked, this, &QDialog::close);
    resize(680, 460);
    retranslate();
}

ProductionLineDialog::~ProductionLineDialog() = default;

ProductionLineDialog* ProductionLineDialog::showFor(QWidget* window) {
    auto* d =
        window->findChild<ProductionLineDialog*>(QStringLiteral("productionLineDialog"), Qt::FindDirectChildrenOnly);
    if (!d) d = new ProductionLineDialog(window);
    d->show();
    d->raise();
    d->activateWindow();
    return d;
}

void ProductionLineDialog::changeEvent(QEvent* e) {
    if (e->type() == QEvent::LanguageChange) retranslate();
    QDialog::changeEvent(e);
}

void ProductionLineDialog::retranslate() {
    setWindowTitle(Tq38::tr("产线模式"));
    m_planLabel->setText(Tq38::tr("计划(&P):"));
    m_path->setPlaceholderText(Tq38::tr("计划文件 (CSV: position,address,baud[,check])"));
    m_browse->setText(Tq38::tr("选择(&B)..."));
    m_reload->setText(Tq38::tr("载入(&R)"));
    m_close->setText(Tq38::tr("关闭"));
    m_table->setHorizontalHeaderLabels({Tq38::tr("位置"), Tq38::tr("站地址"), Tq38::tr("波特率"), Tq38::tr("测试"),
                                        Tq38::tr("状态"), Tq38::tr("证书")});
    m_table->setAccessibleName(Tq38::tr("计划"));
    showPlan();
}

void ProductionLineDialog::pickPlan() {
    const QString path = QFileDialog::getOpenFileName(this, Tq38::tr("产线计划"), m_path->text(),
                                                      Tq38::tr("CSV 文件 (*.csv);;所有文件 (*)"));
    if (path.isEmpty()) return;
    m_path->setText(QDir::toNativeSeparators(path));
    load(path);
}

void ProductionLineDialog::load(const QString& path) {
    m_loaded = QDir::fromNativeSeparators(path);
    if (m_path->text().trimmed() != path) m_path->setText(QDir::toNativeSeparators(path));
    const std::string file = m_loaded.toStdString();
    m_plan = Line::LoadPlan(file);
    m_states.assign(m_plan.rows.size(), -1);
    m_certs.assign(m_plan.rows.size(), QString());
    m_progressProblem.clear();
    if (m_plan.ok()) {
        // Read under the lock, which goes with the object at the end of this block.
        Line::Progress progress;
        const std::string problem = progress.load(Line::Progress::PathFor(file), m_plan);
        if (!problem.empty()) m_progressProblem = QString::fromStdString(problem);
        else
            for (std::size_t r = 0; r < m_plan.rows.size() && r < progress.rows(); ++r) {
                m_states[r] = static_cast<int>(progress.state(r));
                m_certs[r] = QString::fromStdString(progress.certificate(r));
            }
    }
    showPlan();
}

void ProductionLineDialog::showPlan() {
    if (m_loaded.isEmpty()) {
        m_table->setRowCount(0);
        m_status->setText(Tq38::tr("选择一个计划文件。"));
        return;
    }
    if (!m_plan.ok()) {
        m_table->setRowCount(0);
        QStringList lines{Tq38::tr("计划不能使用, 不会发送任何内容:")};
        for (const Line::PlanProblem& p : m_plan.problems) lines << PlanProblemText(m_loaded, p);
        m_status->setText(lines.join(QLatin1Char('\n')));
        return;
    }
    const auto& rows = m_plan.rows;
    m_table->setRowCount(static_cast<int>(rows.size()));
    int done = 0, claimed = 0;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const int row = static_cast<int>(r);
        const auto set = [&](int column, const QString& text) {
            QTableWidgetItem* item = m_table->item(row, column);
            if (!item) m_table->setItem(row, column, item = new QTableWidgetItem);
            item->setText(text);
            item->setToolTip(column == ColCertificate ? text : QString());
        };
        set(ColPosition, QString::fromStdString(rows[r].position));
        set(ColAddress, QString::number(rows[r].address));
        set(ColRate, QString::number(rows[r].rate));
        set(ColCheck, rows[r].check ? Tq38::tr("是") : Tq38::tr("否"));
        QString state = Tq38::tr("未知");
        switch (m_states[r]) {
        case static_cast<int>(Line::RowState::Todo): state = Tq38::tr("待做"); break;
        case static_cast<int>(Line::RowState::Claimed):
            state = Tq38::tr("已占用 (地址可能已发出)");
            ++claimed;
            break;
        case static_cast<int>(Line::RowState::Done):
            state = Tq38::tr("完成");
            ++done;
            break;
        default: break;
        }
        set(ColState, state);
        set(ColCertificate, QDir::toNativeSeparators(m_certs[r]));
    }
    if (!m_progressProblem.isEmpty()) m_status->setText(Tq38::tr("进度文件不能读取: %1").arg(m_progressProblem));
    else
        m_status->setText(Tq38::tr("共 %1 行: 完成 %2, 已占用 %3, 待做 %4")
                              .arg(rows.size())
                              .arg(done)
                              .arg(claimed)
                              .arg(static_cast<int>(rows.size()) - done - claimed));
}
