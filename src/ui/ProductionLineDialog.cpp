/*
 * Shows a plan as a table and runs it through a LineRunner, whose signals drive the display.
 * load() fills m_plan and the per-row vectors m_states and m_certs, and showPlan() draws the table
 * from them; while a line runs, onRowChanged() updates the vectors and load() refuses to replace
 * them. startLine() clears what the last run left, and the stop, done and fatal signals put the
 * outcome in m_ended. onFinished() closes every run: it reports m_ended, reloads the progress from
 * disk and carries out a close asked for during the run.
 */
#include "ProductionLineDialog.h"

#include "LinePlanText.h"
#include "LineProgress.h"
#include "OperatorField.h"
#include "UiText.h"
#include "VerdictLabel.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

// Builds the widgets without texts, then the runner and its connections, and calls retranslate()
// last, because that fills in the texts and touches nearly all of the widgets made here.
ProductionLineDialog::ProductionLineDialog(const QString& settingsFile, QWidget* parent) : QDialog(parent) {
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
    auto* who = new QHBoxLayout;
    m_operatorLabel = new QLabel(this);
    m_operator = new QLineEdit(this);
    m_operator->setObjectName(QStringLiteral("lineOperator"));
    m_operatorLabel->setBuddy(m_operator);
    // The field works on m_operator, which is a child widget. As a member it is destroyed before
    // QWidget's destructor deletes the children, so it does not outlive the line edit.
    m_operatorField = std::make_unique<OperatorField>(m_operator, settingsFile);
    who->addWidget(m_operatorLabel);
    who->addWidget(m_operator, 1);
    layout->addLayout(who);

    m_table = new QTableWidget(0, kColumns, this);
    m_table->setObjectName(QStringLiteral("planTable"));
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setWordWrap(false);
    m_table->verticalHeader()->setVisible(false);
    m_table->horizontalHeader()->setStretchLastSection(true);
    // Columns before the certificate fit their contents; the certificate column, being last, takes
    // the remaining width.
    for (int c = ColPosition; c < ColCertificate; ++c)
        m_table->horizontalHeader()->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    layout->addWidget(m_table, 1);

    m_portNote = new QLabel(this);
    m_portNote->setObjectName(QStringLiteral("linePort"));
    m_portNote->setWordWrap(true);
    layout->addWidget(m_portNote);
    m_verdict = new VerdictLabel(this);
    m_verdict->setObjectName(QStringLiteral("lineVerdict"));
    m_verdict->setMinimumHeight(64);
    layout->addWidget(m_verdict);
    m_step = new QLabel(this);
    m_step->setObjectName(QStringLiteral("lineStep"));
    m_step->setWordWrap(true);
    m_step->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_step);
    m_log = new QListWidget(this);
    m_log->setObjectName(QStringLiteral("lineLog"));
    m_log->setMaximumHeight(110);
    m_log->setWordWrap(true);
    layout->addWidget(m_log);

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("planStatus"));
    m_status->setWordWrap(true);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_status);
    auto* buttons = new QHBoxLayout;
    m_close = new QPushButton(this);
    m_start = new QPushButton(this);
    m_start->setObjectName(QStringLiteral("lineStart"));
    m_stop = new QPushButton(this);
    m_stop->setObjectName(QStringLiteral("lineStop"));
    buttons->addWidget(m_start);
    buttons->addWidget(m_stop);
    buttons->addStretch(1);
    buttons->addWidget(m_close);
    layout->addLayout(buttons);
    // In a QDialog, Enter would otherwise press an auto-default button. With this off, Enter in
    // the path field just loads the plan through returnPressed.
    for (QPushButton* b : {m_browse, m_reload, m_close, m_start, m_stop}) b->setAutoDefault(false);

    // Must exist before retranslate() below: that calls updateButtons(), and lineRunning()
    // dereferences m_runner without a null check.
    m_runner = new LineRunner(this);
    connect(m_start, &QPushButton::clicked, this, &ProductionLineDialog::startLine);
    connect(m_stop, &QPushButton::clicked, this, &ProductionLineDialog::stopLine);
    connect(m_runner, &LineRunner::lineStarted, this, [this](const QString& dir) {
        log(Tq38::tr("产线开始: %1, 证书保存在 %2").arg(QDir::toNativeSeparators(m_loaded), QDir::toNativeSeparators(dir)));
    });
    connect(m_runner, &LineRunner::lineWaiting, this, &ProductionLineDialog::onWaiting);
    connect(m_runner, &LineRunner::moduleFound, this, [this](int address, int rate) {
        m_step->setText(Tq38::tr("找到模块: 站地址 %1, %2 波特; 正在设置...").arg(address).arg(rate));
    });
    connect(m_runner, &LineRunner::lineRowChanged, this, &ProductionLineDialog::onRowChanged);
    connect(m_runner, &LineRunner::lineVerdict, this, &ProductionLineDialog::onVerdict);
    connect(m_runner, &LineRunner::lineWaitingForGone, this,
            [this] { m_step->setText(Tq38::tr("请取下模块 (2 秒无应答或设备消失即视为已取下)。")); });
    connect(m_runner, &LineRunner::askTakeAsNew, this, &ProductionLineDialog::onAskTakeAsNew);
    connect(m_runner, &LineRunner::lineStopped, this, &ProductionLineDialog::onStopped);
    // Like lineStopped and lineFatal, this leaves its text in m_ended. onFinished() makes up a
    // text from the exit code or errors only when m_ended is still empty.
    connect(m_runner, &LineRunner::lineDone, this, [this](int rows, int modules, int failed) {
        m_ended = Tq38::tr("产线完成: %1 行全部完成; 共 %2 个模块, 不合格 %3 个").arg(rows).arg(modules).arg(failed);
        log(m_ended);
    });
    connect(m_runner, &LineRunner::lineFatal, this,
            [this](const QString& why) { m_ended = Tq38::tr("产线不能继续: %1").arg(why); log(m_ended); });
    connect(m_runner, &LineRunner::lineFinished, this, &ProductionLineDialog::onFinished);

    connect(m_browse, &QPushButton::clicked, this, &ProductionLineDialog::pickPlan);
    connect(m_reload, &QPushButton::clicked, this, [this] { load(m_path->text().trimmed()); });
    connect(m_path, &QLineEdit::returnPressed, this, [this] { load(m_path->text().trimmed()); });
    connect(m_close, &QPushButton::clicked, this, &QDialog::close);
    setWindowModality(Qt::WindowModal);
    resize(720, 620);
    retranslate();
}

// The line is stopped and waited for here, so none of its signals comes after.
ProductionLineDialog::~ProductionLineDialog() { delete m_runner; }

// The dialog is found again by its object name, so changing that name in the constructor would
// create a new dialog on each call. settingsFile counts only on the first call; an existing dialog
// keeps the one it was built with.
ProductionLineDialog* ProductionLineDialog::showFor(QWidget* window, const QString& settingsFile) {
    auto* d =
        window->findChild<ProductionLineDialog*>(QStringLiteral("productionLineDialog"), Qt::FindDirectChildrenOnly);
    if (!d) d = new ProductionLineDialog(settingsFile, window);
    d->show();
    d->raise();
    d->activateWindow();
    return d;
}

// Qt sends LanguageChange when a translator is installed or removed, so an open dialog changes its
// language in place.
void ProductionLineDialog::changeEvent(QEvent* e) {
    if (e->type() == QEvent::LanguageChange) retranslate();
    QDialog::changeEvent(e);
}

void ProductionLineDialog::retranslate() {
    setWindowTitle(Tq38::tr("产线模式"));
    m_planLabel->setText(Tq38::tr("计划(&P):"));
    m_operatorLabel->setText(Tq38::tr("操作员(&O):"));
    m_operator->setPlaceholderText(Tq38::tr("证书上的操作员"));
    m_path->setPlaceholderText(Tq38::tr("计划文件 (CSV: position,address,baud[,check])"));
    m_browse->setText(Tq38::tr("选择(&B)..."));
    m_reload->setText(Tq38::tr("载入(&R)"));
    m_close->setText(Tq38::tr("关闭"));
    m_start->setText(Tq38::tr("开始(&S)"));
    m_stop->setText(Tq38::tr("停止(&T)"));
    m_verdict->setAccessibleName(Tq38::tr("结果"));
    m_log->setAccessibleName(Tq38::tr("产线记录"));
    // The verdict's headline is translated anew from its kind. The detail was composed when the
    // verdict came and stays in the language of that moment.
    if (m_verdictKind >= 0) showVerdict(m_verdictKind, m_verdictDetail);
    updateButtons();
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

// Replaces the plan and whatever is known of its rows, then redraws. It serves the buttons, the
// path field and onFinished(), which loads the same path again to pick up the saved states.
void ProductionLineDialog::load(const QString& path) {
    if (lineRunning()) return;   // the line holds the progress
    m_loaded = QDir::fromNativeSeparators(path);
    if (m_path->text().trimmed() != path) m_path->setText(QDir::toNativeSeparators(path));
    const std::string file = m_loaded.toStdString();
    m_plan = Line::LoadPlan(file);
    // Both vectors get one entry per plan row before the progress is read, since showPlan()
    // indexes them by row unchecked. If the read fails, the rows stay at -1 and show as unknown.
    m_states.assign(m_plan.rows.size(), -1);
    m_certs.assign(m_plan.rows.size(), QString());
    m_progressProblem.clear();
    if (m_plan.ok()) {
        // Read under the lock, which goes with the object at the end of this block.
        Line::Progress progress;
        const std::string problem = progress.load(Line::Progress::PathFor(file), m_plan);
        // On failure the plan is still shown, with the problem in the status. On success the loop
        // ends at the shorter of plan and progress.
        if (!problem.empty()) m_progressProblem = QString::fromStdString(problem);
        else
            for (std::size_t r = 0; r < m_plan.rows.size() && r < progress.rows(); ++r) {
                m_states[r] = static_cast<int>(progress.state(r));
                m_certs[r] = QString::fromStdString(progress.certificate(r));
            }
    }
    showPlan();
}

// Draws one of three views: no plan chosen, a plan with problems, or the rows with a summary. It
// changes neither the plan nor the states, so it can be repeated after a row change or a language
// change.
void ProductionLineDialog::showPlan() {
    updateButtons();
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
        // Reuses the cell's item when there is one, so redrawing after each row change alters
        // texts and does not build the table again. The table owns a new item. The certificate
        // gets a tooltip because a long path may be cut off in its column.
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
        // Stays for -1, the mark of a row whose state was not read.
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
    // With unreadable progress the counts would mean nothing, so the reason takes their place.
    // Otherwise the rows to do are what remains: 10 rows with 6 done and 1 claimed leave 3.
    if (!m_progressProblem.isEmpty()) m_status->setText(Tq38::tr("进度文件不能读取: %1").arg(m_progressProblem));
    else
        m_status->setText(Tq38::tr("共 %1 行: 完成 %2, 已占用 %3, 待做 %4")
                              .arg(rows.size())
                              .arg(done)
                              .arg(claimed)
                              .arg(static_cast<int>(rows.size()) - done - claimed));
    // The outcome of the last run stays below the summary through later redraws, until startLine()
    // clears it.
    if (!m_ended.isEmpty()) m_status->setText(m_status->text() + QLatin1Char('\n') + m_ended);
}

// --- the line ----------------------------------------------------------------

void ProductionLineDialog::updateButtons() {
    // Everything that could change the plan, its path or the operator is locked while a line runs.
    const bool running = lineRunning();
    m_start->setEnabled(!running && m_plan.ok() && !m_plan.rows.empty());
    m_stop->setEnabled(running);
    // The list type is spelled out because the pointers differ in type and would not deduce to one
    // common type.
    for (QWidget* w : std::initializer_list<QWidget*>{m_path, m_browse, m_reload, m_operator}) w->setEnabled(!running);
    // A running line shows the port it was started with; an idle dialog asks the port source
    // afresh. An unset source counts as no port chosen.
    if (running)
        m_portNote->setText(Tq38::tr("产线在 COM%1 上运行; 窗口的串口在此期间关闭。").arg(m_linePort));
    else if (const std::optional<int> port = m_portSource ? m_portSource() : std::nullopt)
        m_portNote->setText(Tq38::tr("开始后产线使用 COM%1 (窗口的串口将关闭)。").arg(*port));
    else
        m_portNote->setText(Tq38::tr("请先在主窗口中选择一个 COM 端口。"));
}

void ProductionLineDialog::log(const QString& text) {
    auto* item = new QListWidgetItem(QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss ")) + text);
    item->setToolTip(text);
    m_log->addItem(item);
    m_log->scrollToBottom();
}

// Gives an empty name for a row outside the plan, so callers may pass on a negative row. The line
// number shown is the row's line in the plan file, not its index in the table.
QString ProductionLineDialog::rowName(int row) const {
    if (row < 0 || row >= static_cast<int>(m_plan.rows.size())) return QString();
    const Line::PlanRow& r = m_plan.rows[static_cast<std::size_t>(row)];
    return Tq38::tr("\"%1\" (第 %2 行)").arg(QString::fromStdString(r.position)).arg(r.line);
}

// Checks that a usable plan and a port are there before anything is changed, so a refusal for
// either leaves the last run's outcome and verdict in place.
bool ProductionLineDialog::startLine() {
    if (lineRunning()) return false;
    if (!m_plan.ok() || m_plan.rows.empty()) {
        m_status->setText(Tq38::tr("请先载入一个可用的计划。"));
        return false;
    }
    const std::optional<int> port = m_portSource ? m_portSource() : std::nullopt;
    if (!port) {
        m_status->setText(Tq38::tr("请先在主窗口中选择一个 COM 端口。"));
        return false;
    }
    // Has to come before m_runner->start(): the window gives up its own port in answer to this
    // signal, and the line then opens the same one.
    emit lineStarting();
    m_linePort = *port;
    m_ended.clear();
    // Without this a language change would bring the previous run's verdict back through
    // retranslate().
    m_verdictKind = -1;
    m_verdict->clear();
    m_closeWhenStopped = false;
    if (!m_runner->start(m_loaded, m_linePort, m_operatorField->text())) return false;
    // The operator is stored only once the runner has accepted the start.
    m_operatorField->store();
    m_step->setText(Tq38::tr("正在启动产线..."));
    updateButtons();
    return true;
}

// Only asks for the stop and returns; the line is still running until onFinished() is called.
void ProductionLineDialog::stopLine() {
    if (!lineRunning()) return;
    m_runner->stop();
    // Closing the question ends it with something other than Yes, so its handler answers no for
    // the operator.
    if (m_question) m_question->close();
    m_stop->setEnabled(false);
    m_step->setText(Tq38::tr("正在停止: 让模块和进度保持一致..."));
}

void ProductionLineDialog::onWaiting(int nextRow) {
    m_step->setText(nextRow >= 0 ? Tq38::tr("等待模块 (下一个: %1)...").arg(rowName(nextRow))
                                 : Tq38::tr("等待模块..."));
}

// Mirrors one row's new state in the vectors and redraws. Rows outside them are ignored.
void ProductionLineDialog::onRowChanged(int row, int state, const QString& certificate) {
    if (row < 0 || row >= static_cast<int>(m_states.size())) return;
    m_states[static_cast<std::size_t>(row)] = state;
    m_certs[static_cast<std::size_t>(row)] = certificate;
    showPlan();
    m_table->selectRow(row);
}

// Keeps kind and detail so that retranslate() can show the verdict again. That call passes
// m_verdictDetail itself as detail, which makes the assignment a harmless self-assignment.
void ProductionLineDialog::showVerdict(int kind, const QString& detail) {
    using Kind = LineVerdict::Kind;
    m_verdictKind = kind;
    m_verdictDetail = detail;
    QString text;
    VerdictLabel::Tone tone = VerdictLabel::Tone::Neutral;
    switch (static_cast<Kind>(kind)) {
    case Kind::Pass:
        text = Tq38::tr("合格");
        tone = VerdictLabel::Tone::Pass;
        break;
    case Kind::Fail:
        text = Tq38::tr("不合格");
        tone = VerdictLabel::Tone::Fail;
        break;
    // From here on the tone stays neutral: a stop or an unchanged module is neither a pass nor a
    // failure.
    case Kind::Stopped: text = Tq38::tr("已停止"); break;
    case Kind::AlreadyDone:
    case Kind::PlanDone: text = Tq38::tr("未更改"); break;
    }
    m_verdict->showVerdict(text, tone, Tq38::tr("结果: %1").arg(text));
    m_verdict->setToolTip(detail);
    m_verdict->setAccessibleDescription(detail);
}

// Composes one line of detail and uses it for the verdict label, the step text and the log. Which
// fields of v are read depends on its kind; the plan rows it refers to hold still because load()
// does nothing during a run.
void ProductionLineDialog::onVerdict(const LineVerdict& v) {
    using Kind = LineVerdict::Kind;
    using Stage = ctl::LineObserver::Stage;
    const QString name = rowName(v.row);
    const QString cert = QDir::toNativeSeparators(QString::fromStdString(v.certificate));
    QString detail;
    if (v.kind == Kind::Pass) {
        // A pass must name a row of the plan; at() throws on any other index.
        const Line::PlanRow& r = m_plan.rows.at(static_cast<std::size_t>(v.row));
        detail = Tq38::tr("%1: 站地址 %2, %3 波特%4; 证书 %5").arg(name).arg(r.address).arg(r.rate)
                     .arg(r.check ? Tq38::tr(", 已测试") : QString(), cert);
        // The total time is followed by its parts, in the order detect, set, verify, check and
        // write.
        detail += Tq38::tr(" (应答到证书 %1 ms: 检测 %2, 设置 %3, 校验 %4, 测试 %5, 写入 %6)")
                      .arg(v.totalMs).arg(v.detectMs).arg(v.setMs).arg(v.verifyMs).arg(v.checkMs).arg(v.writeMs);
    } else if (v.kind == Kind::Fail || v.kind == Kind::Stopped) {
        QString stage;
        switch (v.stage) {
        case Stage::Set: stage = Tq38::tr("设置地址和波特率失败"); break;
        case Stage::Verify: stage = Tq38::tr("回读校验失败"); break;
        // The same stage reads differently for the two kinds: a stop interrupted the test, a
        // failure means the loop test did not pass.
        case Stage::Check: stage = v.kind == Kind::Stopped ? Tq38::tr("测试被中断") : Tq38::tr("回路测试失败"); break;
        case Stage::None: stage = Tq38::tr("失败"); break;
        }
        detail = QStringLiteral("%1: %2").arg(name, stage);
        // A failed row is either offered again, with the module back at v.address and v.rate, or
        // stays claimed because the module may already have the new address. A stopped row is
        // reported as claimed.
        if (v.kind == Kind::Fail)
            detail += v.offeredAgain ? Tq38::tr("; 模块已恢复为站地址 %1, %2 波特; 该行将重新提供").arg(v.address).arg(v.rate)
                                     : Tq38::tr("; 该行保持占用: 模块可能已有该地址, 重新插入以完成");
        else
            detail += Tq38::tr("; 该行保持占用");
        if (!cert.isEmpty()) detail += Tq38::tr("; 证书 %1").arg(cert);
    } else if (v.kind == Kind::AlreadyDone) {
        detail = Tq38::tr("站地址 %1, %2 波特的模块: 该地址已给了 %3 (已完成); 未更改, 请取下")
                     .arg(v.address).arg(v.rate).arg(name);
    } else {
        detail = Tq38::tr("站地址 %1 的模块: 没有可给的行 (未完成的行已占用: 请插入正在设置的模块); 请取下")
                     .arg(v.address);
    }
    showVerdict(static_cast<int>(v.kind), detail);
    m_step->setText(detail);
    log(detail);
    // log() has just appended its entry, so the last item is this verdict's; its tooltip is
    // replaced by the runner's own text.
    if (QListWidgetItem* item = m_log->item(m_log->count() - 1))
        item->setToolTip(QString::fromStdString(v.text));   // the line as tq38ctl prints it
}

// Asks whether a module answering at the address of a finished row should be set up as a new one.
// The reply goes back to the runner from the finished handler, so the event loop keeps running
// meanwhile.
void ProductionLineDialog::onAskTakeAsNew(int address, int row) {
    if (m_question) m_question->deleteLater();
    m_question = new QMessageBox(QMessageBox::Question, Tq38::tr("产线模式"),
                                 Tq38::tr("该模块在站地址 %1 应答: 这个地址已给了 %2 (已完成)。\n"
                                          "把它当作新模块重新设置吗? (否: 不更改, 请取下)")
                                     .arg(address)
                                     .arg(rowName(row)),
                                 QMessageBox::Yes | QMessageBox::No, this);
    m_question->setObjectName(QStringLiteral("takeAsNewQuestion"));
    // Enter then picks the answer that changes nothing.
    m_question->setDefaultButton(QMessageBox::No);
    // The handler needs its own pointer: m_question may point to a newer box by the time this one
    // finishes, and only its own entry may be cleared.
    QMessageBox* box = m_question;
    connect(box, &QMessageBox::finished, this, [this, box](int result) {
        if (m_question == box) m_question = nullptr;
        box->deleteLater();
        m_runner->answerTakeAsNew(result == QMessageBox::Yes);
    });
    m_step->setText(Tq38::tr("站地址 %1 已给了 %2: 等待操作员回答...").arg(address).arg(rowName(row)));
    // open() returns at once, unlike exec(), so stopLine() and onFinished() can still close the
    // box.
    box->open();
}

// Turns the place of the stop into the text for m_ended, with the finished rows over all rows,
// such as 6/10, and the progress file's path derived from the plan's. The text reaches the step
// label and the window in onFinished().
void ProductionLineDialog::onStopped(int where, int done, int rows) {
    using Where = ctl::LineObserver::Where;
    QString at;
    switch (static_cast<Where>(where)) {
    case Where::Waiting: at = Tq38::tr("等待模块时"); break;
    case Where::Question: at = Tq38::tr("询问操作员时 (模块未更改)"); break;
    case Where::Check: at = Tq38::tr("测试期间 (已切换的继电器已恢复, 该行保持占用)"); break;
    case Where::Gone: at = Tq38::tr("等待模块取下时"); break;
    }
    m_ended = Tq38::tr("产线已停止, %1; 完成 %2/%3 行; 进度保存在 %4")
                  .arg(at)
                  .arg(done)
                  .arg(rows)
                  .arg(QDir::toNativeSeparators(QString::fromStdString(Line::Progress::PathFor(m_loaded.toStdString()))));
    log(m_ended);
}

// The common end of a run, however it went. A question still open is closed first, since the line
// no longer waits for its answer.
void ProductionLineDialog::onFinished(int exitCode, const QString& errors) {
    if (m_question) m_question->close();
    if (m_ended.isEmpty())
        m_ended = errors.isEmpty() ? Tq38::tr("产线结束 (状态 %1)").arg(exitCode)
                                   : Tq38::tr("产线不能运行: %1").arg(errors);
    m_step->setText(m_ended);
    emit lineEnded(m_ended);
    // m_ended is already set, so the redraw in load() puts the outcome under the fresh counts.
    // load() works here only if lineRunning() is false by now.
    load(m_loaded);   // the states as the progress file holds them now
    if (m_closeWhenStopped) {
        m_closeWhenStopped = false;
        // Finishes the close that closeEvent() or reject() put off; the flag is cleared first so
        // that it serves one run only.
        QDialog::reject();
    }
}

// The operator the module check stored while this dialog was hidden.
void ProductionLineDialog::showEvent(QShowEvent* e) {
    // During a run the operator shown is the one the line was started with, so it is not read
    // again then.
    if (!lineRunning()) {
        m_operatorField->reload();
        const QString note = m_operatorField->ignoredNote();
        if (!note.isEmpty()) log(note);
    }
    QDialog::showEvent(e);
}

// While a line runs, the close is refused and remembered, and onFinished() hides the dialog once
// the line has ended. Closing at once would hide the line's last steps from the operator.
void ProductionLineDialog::closeEvent(QCloseEvent* e) {
    if (lineRunning()) {
        m_closeWhenStopped = true;
        stopLine();
        e->ignore();
        return;
    }
    QDialog::closeEvent(e);
}

// Esc arrives here without a close event, so the same delay is needed as in closeEvent().
void ProductionLineDialog::reject() {
    if (lineRunning()) {
        m_closeWhenStopped = true;
        stopLine();
        return;
    }
    QDialog::reject();
}
