/*
 * Lets the operator wire, start and cancel a module check, and shows its steps, verdict and
 * certificate. start hands the wiring to the runner, which reports back through two signals:
 * stepTaken fills table rows as the check goes, and finished settles the verdict and, for an
 * answered and uninterrupted check, writes the certificate. The inputs are locked while the check
 * runs, because writeCertificate reads them again at the end. Texts that depend on state are
 * rebuilt by retranslate from m_shownVerdict and the runner's check, so the language can change at
 * any point.
 */
#include "ModuleCheckDialog.h"

#include "CtlCertificate.h"
#include "Global.h"
#include "LineCsv.h"
#include "ModuleCheckRunner.h"
#include "OperatorField.h"
#include "PortSettings.h"
#include "Tq38Version.h"
#include "UiText.h"
#include "VerdictLabel.h"
#include "cComm.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// Together these have to equal kRows: the relays take rows 0 to 5 and the inputs rows 6 to 9.
constexpr int kRelays = 6;
constexpr int kInputs = 4;

// The row of a channel named as the check names it ("relay 3", "input 2"); -1 none.
int rowOf(const std::string& channel) {
    // Both prefixes are six characters long, so the number starts at index 6 in either case.
    // "relay 3" gives row 2, and "input 2" gives 6 + 2 - 1 = 7.
    const auto number = [&channel](std::size_t at) { return std::atoi(channel.c_str() + at); };
    if (channel.rfind("relay ", 0) == 0) return number(6) - 1;
    if (channel.rfind("input ", 0) == 0) return kRelays + number(6) - 1;
    return -1;
}

// The reverse of rowOf, for display: row 7 is not below 6, so it becomes input 7 - 6 + 1 = 2.
QString channelText(int row) {
    return row < kRelays ? Tq38::tr("继电器%1").arg(row + 1) : Tq38::tr("输入%1").arg(row - kRelays + 1);
}

}   // namespace

ModuleCheckDialog::ModuleCheckDialog(RequestQueue& queue, const TickSource& ticks, const QString& settingsFile,
                                     QWidget* parent)
    : QDialog(parent), m_settingsFile(settingsFile) {
    setObjectName(QStringLiteral("moduleCheckDialog"));
    m_runner = new ModuleCheckRunner(queue, ticks, this);
    m_runner->setObjectName(QStringLiteral("moduleCheckRunner"));

    auto* layout = new QVBoxLayout(this);
    m_wiringTitle = new QLabel(this);
    layout->addWidget(m_wiringTitle);
    auto* grid = new QGridLayout;
    for (int r = 0; r < kRelays; ++r) {
        auto* label = new QLabel(this);
        auto* box = new QComboBox(this);
        box->setObjectName(QStringLiteral("wire%1").arg(r + 1));
        // Item i carries the data i, with 0 for no connection. Index and data are equal, which
        // setWiring relies on when it selects by index and wiring when it reads the data.
        for (int i = 0; i <= kInputs; ++i) box->addItem(QString(), i);
        label->setBuddy(box);
        m_wireLabels.push_back(label);
        m_wires.push_back(box);
        // Three relays to a grid row, each taking a label column and a list column. Relay 5 (r =
        // 4) lands in row 1, columns 2 and 3.
        grid->addWidget(label, r / 3, (r % 3) * 2);
        grid->addWidget(box, r / 3, (r % 3) * 2 + 1);
    }
    layout->addLayout(grid);
    // Relays 1 to 4 go to the inputs of the same number; relays 5 and 6, missing from the list,
    // become unconnected.
    setWiring({1, 2, 3, 4});

    m_verdict = new VerdictLabel(this);
    m_verdict->setObjectName(QStringLiteral("verdict"));
    layout->addWidget(m_verdict);

    m_table = new QTableWidget(kRows, kColumns, this);
    m_table->setObjectName(QStringLiteral("channels"));
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->verticalHeader()->setVisible(false);
    m_table->setWordWrap(false);
    m_table->horizontalHeader()->setStretchLastSection(true);
    for (int c = ColChannel; c < ColWhy; ++c)
        m_table->horizontalHeader()->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Every cell gets its item here, once. The rest of the dialog uses item() without a null check
    // and only changes texts, so items must not be taken out of the table later.
    for (int row = 0; row < kRows; ++row)
        for (int c = 0; c < kColumns; ++c) m_table->setItem(row, c, new QTableWidgetItem);
    layout->addWidget(m_table, 1);

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("status"));
    m_status->setWordWrap(true);
    layout->addWidget(m_status);

    m_certBox = new QGroupBox(this);
    auto* form = new QFormLayout(m_certBox);
    m_folder = new QLineEdit(m_certBox);
    m_folder->setObjectName(QStringLiteral("certFolder"));
    m_browse = new QPushButton(m_certBox);
    m_browse->setObjectName(QStringLiteral("certBrowse"));
    // A dialog's auto-default button is pressed by Enter. With this off here and on the buttons
    // below, Enter in a text field neither opens the folder picker nor starts a check.
    m_browse->setAutoDefault(false);
    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(m_folder, 1);
    folderRow->addWidget(m_browse);
    m_operator = new QLineEdit(m_certBox);
    m_operator->setObjectName(QStringLiteral("certOperator"));
    m_csv = new QLineEdit(m_certBox);
    m_csv->setObjectName(QStringLiteral("lineCsv"));
    m_folderLabel = new QLabel(m_certBox);
    m_operatorLabel = new QLabel(m_certBox);
    m_csvLabel = new QLabel(m_certBox);
    m_folderLabel->setBuddy(m_folder);
    m_operatorLabel->setBuddy(m_operator);
    m_csvLabel->setBuddy(m_csv);
    form->addRow(m_folderLabel, folderRow);
    form->addRow(m_operatorLabel, m_operator);
    form->addRow(m_csvLabel, m_csv);
    m_certResult = new QLabel(m_certBox);
    m_certResult->setObjectName(QStringLiteral("certResult"));
    m_certResult->setWordWrap(true);
    m_certResult->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addRow(m_certResult);
    layout->addWidget(m_certBox);
    if (settingsFileUsable(m_settingsFile)) {
        const CertificateSettings stored = readCertificateSettings(m_settingsFile);
        m_folder->setText(stored.folder);
        m_csv->setText(stored.lineCsv);
    }
    // Made after the line edit it works on, and apart from the folder and the CSV, since the
    // operator is stored and reloaded through it.
    m_operatorField = std::make_unique<OperatorField>(m_operator, m_settingsFile);
    connect(m_browse, &QPushButton::clicked, this, &ModuleCheckDialog::pickFolder);

    auto* buttons = new QHBoxLayout;
    m_start = new QPushButton(this);
    m_start->setObjectName(QStringLiteral("start"));
    m_cancel = new QPushButton(this);
    m_cancel->setObjectName(QStringLiteral("cancel"));
    m_close = new QPushButton(this);
    m_close->setObjectName(QStringLiteral("close"));
    buttons->addStretch(1);
    for (QPushButton* b : {m_start, m_cancel, m_close}) {
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    layout->addLayout(buttons);
    connect(m_start, &QPushButton::clicked, this, &ModuleCheckDialog::start);
    connect(m_cancel, &QPushButton::clicked, this, &ModuleCheckDialog::cancel);
    connect(m_close, &QPushButton::clicked, this, &QDialog::close);
    connect(m_runner, &ModuleCheckRunner::stepTaken, this, &ModuleCheckDialog::showStep);
    // The result is shown first, so the verdict does not wait for the file writing. A failed check
    // gets its certificate too; only an unanswered or interrupted one goes without.
    connect(m_runner, &ModuleCheckRunner::finished, this, [this] {
        showResult();
        if (m_runner->check()->answers() && !m_runner->check()->interrupted()) writeCertificate();
    });

    resize(620, 640);
    // Has to come after all the widgets, the table items and the runner exist, as it uses each of
    // them.
    retranslate();
    clearTable();
    updateButtons();
}

// Defined here, where OperatorField is a complete type, as the unique_ptr needs for deleting it.
ModuleCheckDialog::~ModuleCheckDialog() = default;

ModuleCheckDialog* ModuleCheckDialog::showFor(QWidget* window, RequestQueue& queue, const TickSource& ticks,
                                              const QString& settingsFile) {
    // Found by its object name among the window's direct children, so the name set in the
    // constructor must stay the same. When the dialog already exists, the queue, ticks and
    // settings file passed in are not used.
    auto* d = window->findChild<ModuleCheckDialog*>(QStringLiteral("moduleCheckDialog"), Qt::FindDirectChildrenOnly);
    if (!d) d = new ModuleCheckDialog(queue, ticks, settingsFile, window);
    d->show();
    d->raise();
    d->activateWindow();
    return d;
}

std::vector<int> ModuleCheckDialog::wiring() const {
    std::vector<int> out;
    for (const QComboBox* box : m_wires) out.push_back(box->currentData().toInt());
    return out;
}

void ModuleCheckDialog::setWiring(const std::vector<int>& wiring) {
    for (int r = 0; r < kRelays; ++r) {
        // A short list leaves the remaining relays unconnected, and an input number outside 0 to 4
        // also becomes 0. Entries beyond the sixth are not looked at.
        const int in = r < static_cast<int>(wiring.size()) ? wiring[static_cast<std::size_t>(r)] : 0;
        m_wires[static_cast<std::size_t>(r)]->setCurrentIndex(in >= 0 && in <= kInputs ? in : 0);
    }
}

void ModuleCheckDialog::changeEvent(QEvent* e) {
    if (e->type() == QEvent::LanguageChange) retranslate();
    QDialog::changeEvent(e);
}

void ModuleCheckDialog::retranslate() {
    setWindowTitle(Tq38::tr("模块测试"));
    m_wiringTitle->setText(Tq38::tr("回环接线 (继电器 → 输入):"));
    for (int r = 0; r < kRelays; ++r) {
        // The ampersand makes the relay's digit the shortcut: Alt+1 moves the focus to relay 1's
        // list, the label's buddy.
        m_wireLabels[static_cast<std::size_t>(r)]->setText(Tq38::tr("继电器&%1 →").arg(r + 1));
        // Renames the items in place rather than refilling the list, which keeps the operator's
        // selection.
        QComboBox* box = m_wires[static_cast<std::size_t>(r)];
        box->setItemText(0, Tq38::tr("不接"));
        for (int i = 1; i <= kInputs; ++i) box->setItemText(i, Tq38::tr("输入%1").arg(i));
        box->setAccessibleName(Tq38::tr("继电器%1 接到").arg(r + 1));
    }
    m_table->setHorizontalHeaderLabels(
        {Tq38::tr("通道"), Tq38::tr("结果"), Tq38::tr("读回 (ms)"), Tq38::tr("输入跟随 (ms)"), Tq38::tr("说明")});
    m_table->horizontalHeaderItem(ColReadBack)->setToolTip(Tq38::tr("从继电器切换发出到读回应答的时间"));
    m_table->horizontalHeaderItem(ColInput)->setToolTip(Tq38::tr("从继电器切换发出到所接输入读到跟随的时间"));
    for (int row = 0; row < kRows; ++row) m_table->item(row, ColChannel)->setText(channelText(row));
    m_table->setAccessibleName(Tq38::tr("各通道结果"));
    m_certBox->setTitle(Tq38::tr("证书"));
    m_folderLabel->setText(Tq38::tr("文件夹(&F):"));
    m_browse->setText(Tq38::tr("选择(&B)..."));
    m_operatorLabel->setText(Tq38::tr("操作员(&O):"));
    m_csvLabel->setText(Tq38::tr("产线 CSV(&L):"));
    m_folder->setPlaceholderText(Tq38::tr("空: 不写证书"));
    m_csv->setPlaceholderText(Tq38::tr("空: 不追加"));
    m_start->setText(Tq38::tr("开始(&S)"));
    m_cancel->setText(Tq38::tr("取消(&C)"));
    m_close->setText(Tq38::tr("关闭"));
    // The verdict and the status hold translated text, so they are made anew from the state: a
    // running check shows its step count, an ended one its result, and with no check yet the hint
    // is shown.
    showVerdict(m_shownVerdict);
    if (m_runner->running()) m_status->setText(Tq38::tr("测试中: 第 %1 步").arg(m_runner->check()->steps().size()));
    else if (m_runner->check()) showResult();
    else m_status->setText(Tq38::tr("打开串口, 接好回环线, 然后按开始。"));
}

void ModuleCheckDialog::clearTable() {
    for (int row = 0; row < kRows; ++row)
        for (int c = ColVerdict; c < kColumns; ++c) {
            // Starts at the verdict column, so the channel names stay. The empty QVariant removes
            // the red or green of the last run and returns the text to the default colour.
            QTableWidgetItem* item = m_table->item(row, c);
            item->setText(QString());
            item->setData(Qt::ForegroundRole, QVariant());
            item->setToolTip(QString());
        }
}

void ModuleCheckDialog::showVerdict(int verdict) {
    // Kept so that retranslate can show the same verdict in the new language.
    m_shownVerdict = verdict;
    if (verdict < 0) {
        m_verdict->showVerdict(QStringLiteral("—"), VerdictLabel::Tone::Neutral, Tq38::tr("测试结果: 尚无"));
        return;
    }
    const QString text = verdict ? Tq38::tr("合格") : Tq38::tr("不合格");
    m_verdict->showVerdict(text, verdict ? VerdictLabel::Tone::Pass : VerdictLabel::Tone::Fail,
                           Tq38::tr("测试结果: %1").arg(text));
}

void ModuleCheckDialog::updateButtons() {
    const bool running = m_runner->running();
    m_start->setEnabled(!running);
    m_cancel->setEnabled(running);
    for (QComboBox* box : m_wires) box->setEnabled(!running);
    // The certificate is written from these fields and the wiring lists when the check ends. Left
    // editable, they could name a wiring other than the one tested.
    for (QWidget* w : std::initializer_list<QWidget*>{m_folder, m_browse, m_operator, m_csv}) w->setEnabled(!running);
}

void ModuleCheckDialog::start() {
    if (m_runner->running()) return;
    clearTable();
    showVerdict(-1);
    m_certResult->clear();
    const cComm* comm = m_runner->queue().comm();
    // The table and verdict are already cleared by now, so a refused start leaves no old result on
    // view.
    if (!m_runner->start(wiring())) {
        m_status->setText(Tq38::tr("串口未打开!"));
        return;
    }
    // Noted at the start, because the certificate is written later and must name the port and rate
    // the check began on.
    m_port = QStringLiteral("COM%1").arg(comm->PortSetting().PortNo);
    m_rate = Global::GetBaudRateOfCode(comm->PortSetting().BaudCode);
    // The settings are stored only once the check has really started; a refused start leaves them
    // as they were.
    if (settingsFileUsable(m_settingsFile))
        writeCertificateSettings(m_settingsFile, {m_folder->text().trimmed(), m_csv->text().trimmed()});
    m_operatorField->store();
    m_status->setText(Tq38::tr("测试中: 第 %1 步").arg(0));
    updateButtons();
}

void ModuleCheckDialog::cancel() {
    if (!m_runner->running()) return;
    m_runner->cancel();
    // cancel may leave the runner going while it switches relays back. Its finished signal then
    // brings the final status and frees the buttons.
    if (m_runner->running()) m_status->setText(Tq38::tr("正在取消: 继电器恢复原状态..."));
}

// Each step as it comes: its channel's row shows FAIL at the first failed
// step, and the times once the switch's read-back (and input) came.
void ModuleCheckDialog::showStep(int index) {
    const auto& steps = m_runner->check()->steps();
    const ctl::CheckStep& s = steps[static_cast<std::size_t>(index)];
    if (m_runner->running()) m_status->setText(Tq38::tr("测试中: 第 %1 步").arg(index + 1));
    const int row = rowOf(s.channel);
    // Only the first failed step of a channel is written, and a later passing step does not remove
    // it. The reason reads like "read back: expected on, got off".
    if (row >= 0 && !s.pass) {
        QTableWidgetItem* v = m_table->item(row, ColVerdict);
        if (v->text() != QStringLiteral("FAIL")) {
            v->setText(QStringLiteral("FAIL"));
            v->setForeground(QColor(204, 0, 0));
            QTableWidgetItem* why = m_table->item(row, ColWhy);
            why->setText(QString::fromStdString(s.action + ": expected " + s.expected + ", got " + s.got));
            why->setToolTip(why->text());
        }
    }
    // The times of a relay: from its switch on going out to the read-back's
    // answer, and to the answer of the wired input's read that follows.
    if (s.action == "read back" && index > 0 && steps[index - 1].action == "switch on" && row >= 0 && row < kRelays) {
        // Measured from the sending of the switch, not from its answer: sent at 1000 ms and read
        // back by 1045 ms gives 45.
        const std::int64_t from = steps[index - 1].ex.sentMs;
        m_table->item(row, ColReadBack)->setText(QString::number(s.ex.doneMs - from));
    }
    // Matches an input read taken with the relay on, two steps after the switch; reads with the
    // relay off do not count. The step between is not checked here, so a change in the check's
    // step order would leave this column empty.
    if (s.action.rfind("read with relay ", 0) == 0 && s.action.size() > 3 &&
        s.action.compare(s.action.size() - 3, 3, " on") == 0 && index > 1 && steps[index - 2].action == "switch on") {
        const int relayRow = rowOf(steps[index - 2].channel);
        const QString ms = QString::number(s.ex.doneMs - steps[index - 2].ex.sentMs);
        // The time goes to both the relay's row and the input's. If several relays share an input,
        // the input's row keeps the time of the last one.
        if (relayRow >= 0) m_table->item(relayRow, ColInput)->setText(ms);
        if (row >= 0) m_table->item(row, ColInput)->setText(ms);
    }
}

void ModuleCheckDialog::showResult() {
    // Also called by retranslate, so it may run again for the same check and must only show, not
    // write files.
    const ctl::ModuleCheck* check = m_runner->check();
    for (const ctl::ChannelVerdict& v : check->verdicts()) {
        const int row = rowOf(v.channel);
        if (row < 0) continue;
        QTableWidgetItem* item = m_table->item(row, ColVerdict);
        item->setText(v.pass ? QStringLiteral("PASS") : QStringLiteral("FAIL"));
        item->setForeground(v.pass ? QColor(0, 128, 0) : QColor(204, 0, 0));
        QTableWidgetItem* why = m_table->item(row, ColWhy);
        // A reason left by showStep stays, as it names the first failing step; the verdict's own
        // reason fills in only where there is none.
        if (!v.pass && why->text().isEmpty()) {
            why->setText(QString::fromStdString(v.why));
            why->setToolTip(why->text());
        }
    }
    showVerdict(check->pass() ? 1 : 0);
    QString status;
    // No answer is tested first, so it is what the status reports even if the check was also
    // interrupted.
    if (!check->answers()) status = Tq38::tr("模块无应答: %1").arg(QString::fromStdString(check->firstReadProblem()));
    else if (check->interrupted())
        status =
            Tq38::tr("测试已中断%1")
                .arg(m_runner->stopReason().isEmpty() ? QString() : QStringLiteral(": ") + m_runner->stopReason()) +
            QString::fromStdString(check->restored());
    else status = Tq38::tr("测试完成: 站地址 %1, %2 步").arg(check->station()).arg(check->steps().size());
    m_status->setText(status);
    updateButtons();
}

void ModuleCheckDialog::pickFolder() {
    const QString dir = QFileDialog::getExistingDirectory(this, Tq38::tr("证书文件夹"), m_folder->text());
    // A cancelled picker returns an empty path, and the folder already named stays. The path is
    // shown with the platform's separators, which writeCertificate turns back.
    if (!dir.isEmpty()) m_folder->setText(QDir::toNativeSeparators(dir));
}

// The certificate of the check just ended, and the CSV's row, when a folder is named.
void ModuleCheckDialog::writeCertificate() {
    const QString folder = m_folder->text().trimmed();
    // Without a folder the CSV gets no row either, even if one is named.
    if (folder.isEmpty()) return;
    const ctl::ModuleCheck* check = m_runner->check();
    Line::CertificateData d;
    d.program = "tq38tool";
    d.version = tq38Version();
    d.operatorName = m_operatorField->text().toStdString();
    d.port = m_port.toStdString();
    d.address = static_cast<int>(check->station());
    d.rate = m_rate;
    // Read from the lists again, which is the tested wiring because they are locked during a
    // check.
    d.wiring = ctl::Wiring::FromRelays(wiring()).text();
    d.checked = !d.wiring.empty();
    d.pass = check->pass();
    d.time = Line::CertTime::Now();
    d.steps = ctl::CertStepsOf(check->steps());
    const Line::WrittenCertificate w = Line::WriteCertificate(QDir::fromNativeSeparators(folder).toStdString(), d);
    // Leaves before the CSV part, so a row is added only for a certificate that was written.
    if (!w.problem.empty()) {
        m_certResult->setText(Tq38::tr("证书未写出: %1").arg(QString::fromStdString(w.problem)));
        return;
    }
    QString text = Tq38::tr("证书: %1").arg(QDir::toNativeSeparators(QString::fromStdString(w.html)));
    const QString csv = m_csv->text().trimmed();
    if (!csv.isEmpty()) {
        const std::string problem = Line::AppendLineCsv(QDir::fromNativeSeparators(csv).toStdString(), d, w);
        // A CSV problem is added below the certificate's path rather than replacing it, since the
        // certificate exists either way.
        text += QLatin1Char('\n') + (problem.empty() ? Tq38::tr("已追加到 %1").arg(csv)
                                                     : Tq38::tr("CSV 未写出: %1").arg(QString::fromStdString(problem)));
    }
    m_certResult->setText(text);
}

// The operator the line stored while this dialog was hidden; not under a
// check, whose certificate names the operator it started with.
void ModuleCheckDialog::showEvent(QShowEvent* e) {
    if (!m_runner->running()) {
        m_operatorField->reload();
        const QString note = m_operatorField->ignoredNote();
        // An empty note leaves the last certificate's result on view when the dialog is opened
        // again.
        if (!note.isEmpty()) m_certResult->setText(note);
    }
    QDialog::showEvent(e);
}

void ModuleCheckDialog::closeEvent(QCloseEvent* e) {
    // The dialog is only hidden, not deleted, so the runner, its child, can go on restoring the
    // relays.
    cancel();
    QDialog::closeEvent(e);
}

void ModuleCheckDialog::reject() {
    // Escape comes here without a close event, so the check has to be cancelled on this path as
    // well.
    cancel();
    QDialog::reject();
}
