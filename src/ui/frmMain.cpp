#include "frmMain.h"

#include "Branding.h"
#include "ConnectionController.h"
#include "NetworkLink.h"
#include "CommandButtons.h"
#include "CommandSet.h"
#include "FormGuards.h"
#include "Global.h"
#include "KeyboardAccess.h"
#include "Language.h"
#include "ListLabels.h"
#include "MainMenus.h"
#include "MessageSink.h"
#include "WindowFont.h"
#include "WindowPlacement.h"
#include "Module.h"
#include "ModuleCheckDialog.h"
#include "ModuleView.h"
#include "MonitorBox.h"
#include "MonitorLines.h"
#include "PortList.h"
#include "PortPicker.h"
#include "Reconnector.h"
#include "StatusLine.h"
#include "ProductionLineDialog.h"
#include "UiText.h"
#include "cComm.h"
#include "ui_frmMain.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QGroupBox>
#include <QGuiApplication>
#include <QInputDialog>
#include <QMenuBar>
#include <QPushButton>
#include <QTime>

#include <algorithm>
#include <vector>

using CommandSet::Command;
using CommandSet::ReplyKind;

namespace {

// The rates a baud list offers (the module's list, none selected); its
// tooltip, the one rate it cannot take, is the form's.
void fillBaudList(QComboBox* c) {
    for (const char* rate : CommandSet::DeviceBaudList()) c->addItem(QString::fromLatin1(rate));
    c->setCurrentIndex(-1);
}

// The ports that can be opened now, as the port object lists them.
std::vector<int> openablePorts(cComm& comm) {
    std::vector<std::int32_t> list;
    const std::int32_t n = comm.GetComPortList(list);
    list.resize(static_cast<std::size_t>(std::clamp<std::int32_t>(n, 0, static_cast<std::int32_t>(list.size()))));
    return std::vector<int>(list.begin(), list.end());
}

// Whether the program's language switch has English chosen (the switch keeps the choice).
bool englishChosen() {
    const Language* language = Language::of(QCoreApplication::instance());
    return language && language->current() == Language::English;
}

QString timeStamp() { return QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")); }

// The window's caption: its name, the maker's host and the version.
QString mainCaption() {
    return Tq38::tr("TQ38 调试软件 ") + makerHostUpper() + QLatin1Char(' ') + QString::fromLatin1(kVersion);
}

}   // namespace

// ---------------------------------------------------------------------------
// Construction and layout

frmMain::frmMain(const MainWindowEnv& env, QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      m_env(env), ui(std::make_unique<Ui::frmMain>()) {
    m_settingsFile = env.settingsFile.isEmpty() ? defaultSettingsFile() : env.settingsFile;

    m_timerPCComm = m_env.timers->createTimer(this);
    m_timerPCComm->setObjectName(QStringLiteral("timerPCComm"));
    m_timerPCComm->setInterval(0);
    m_timerPCComm->setEnabled(false);
    // The queue binds the reply timer's tick first, so that during a search it
    // reaches the queue before the detector.
    m_requests = std::make_unique<RequestQueue>(*m_env.ticks, *m_env.timers, this);
    m_requests->setObjectName(QStringLiteral("requestQueue"));
    connect(m_requests.get(), &RequestQueue::sent, this, &frmMain::LogSent);
    connect(m_requests.get(), &RequestQueue::replied, this,
            [this](const RequestQueue::Request& r, const ReplyView::Result& reply, bool) { ProcessReply(r, reply); });
    connect(m_requests.get(), &RequestQueue::received, this, &frmMain::LogReceived);
    connect(m_requests.get(), &RequestQueue::replied, this,
            [this](const RequestQueue::Request& r, const ReplyView::Result& reply, bool answered) {
                if (!answered) return;
                const QString line = m_connection->station().ended(r.frame, reply.verdict.ok());
                if (!line.isEmpty()) AppendMonitor(line);
            });
    connect(m_requests.get(), &RequestQueue::unanswered, this, [this](const RequestQueue::Request& r) {
        if (const QString line = m_connection->station().ended(r.frame, false); !line.isEmpty()) AppendMonitor(line);
    });
    connect(m_requests.get(), &RequestQueue::deviceGone, this, [this] {
        if (!m_live->running()) AppendMonitor(Tq38::tr("设备已断开"));   // live reading's stop line says so
    });
    m_live = std::make_unique<LiveReader>(*m_requests, *m_env.ticks, *m_env.timers, this);
    m_live->setObjectName(QStringLiteral("liveReader"));
    connect(m_live.get(), &LiveReader::channelRead, this, [this](int channel, int state) { m_module->showChannel(channel, state); });
    connect(m_live.get(), &LiveReader::logLine, this, &frmMain::AppendMonitor);
    connect(m_live.get(), &LiveReader::runningChanged, this, &frmMain::UpdateActions);
    connect(m_live.get(), &LiveReader::deviceLost, this, &frmMain::DeviceLost);
    m_reconnect = new Reconnector(*m_env.ticks, *m_env.timers, this);
    m_reconnect->setObjectName(QStringLiteral("reconnector"));
    // An endpoint's attempt ends later (it connects off the GUI thread); given up, its connect is forgotten.
    m_reconnect->setAsyncAttempt([this](Reconnector::Done done) { Reopen(std::move(done)); },
                                 [this] { m_connection->cancel(); });
    connect(m_reconnect, &Reconnector::reconnected, this, &frmMain::Reconnected);
    connect(m_reconnect, &Reconnector::cancelled, this, [this] {
        AppendMonitor(timeStamp() + QLatin1Char(' ') + Tq38::tr("%1: 不再重新打开").arg(OpenedName()));
        m_connection->ForgetEndpoint();   // the port stays closed; the endpoint stays chosen
    });
    m_record = std::make_unique<RecordKeeper>(*m_live, *m_env.ticks, this);
    m_record->setObjectName(QStringLiteral("recordKeeper"));
    connect(m_record.get(), &RecordKeeper::logLine, this, &frmMain::AppendMonitor);
    connect(m_reconnect, &Reconnector::offlineBegan, m_record.get(),
            [this](int error) { m_record->offline(QString::fromUtf8(SioErrorText(error))); });
    m_search = std::make_unique<SearchController>(m_env.pumpEvents, this);
    m_search->setObjectName(QStringLiteral("searchController"));
    connect(m_search.get(), &SearchController::logLine, this, &frmMain::AppendMonitor);
    connect(m_search.get(), &SearchController::found, this, &frmMain::SearchFound);
    connect(m_search.get(), &SearchController::finished, this, &frmMain::SearchFinished);

    buildLayout();
}

frmMain::~frmMain() {
    if (m_loaded && !m_unloaded) Form_Unload();
}

// The controls with their names, places, sizes, texts, tool tips and tab
// order are the form frmMain.ui; the monitor comes before "CLR", which lies
// over it. Here: what the form cannot say or what is filled in at run time.
void frmMain::buildLayout() {
    // The form is the central widget: the menu bar lies above it and the
    // window grows by the menu bar's height.
    m_form = new QWidget(this);
    ui->setupUi(m_form);
    setCentralWidget(m_form);
    setObjectName(QStringLiteral("mainWindow"));   // the form keeps its name, frmMain
    ui->txtMonitor->setMessages(m_env.messages);
    ui->txtMonitor->setPickSaveFile(m_env.pickSaveFile);
    setWindowTitle(mainCaption());
    // The window icon is the application's (set by the program at start).
    if (!QApplication::windowIcon().isNull()) setWindowIcon(QApplication::windowIcon());
    applyWindowFonts(m_form);

    ui->txtMonitor->setPlainText(Tq38::tr("本软件不支持43000波特率\n自动查找功能只能接一个设备\n"));
    QPalette pal = ui->Label5->palette();
    pal.setColor(QPalette::WindowText, Indicator::colorOf(0xFF0000));
    ui->Label5->setPalette(pal);
    fillBaudList(ui->Combt);
    fillBaudList(ui->bt);
    m_module = std::make_unique<ModuleView>(std::array<Indicator*, 4>{ui->IN1, ui->IN2, ui->IN3, ui->IN4},
                                            std::array<Indicator*, 6>{ui->RY1, ui->RY2, ui->RY3, ui->RY4, ui->RY5, ui->RY6},
                                            ui->fhGPRSaddr, ui->bt);

    m_ports = new PortPicker(*ui->ComboPort, *m_env.io, this);
    m_ports->setObjectName(QStringLiteral("portPicker"));
    m_menus = new MainMenus(*menuBar(), m_env.messages, this);
    m_menus->setObjectName(QStringLiteral("menus"));
    m_connection = new ConnectionController(
        *this, *m_ports, *ui->Combt, *ui->Command1, *m_requests, *m_search, *m_env.io, m_settingsFile,
        [this] { return SettingsUsable(); }, m_env.endpointLink);
    connect(m_connection, &ConnectionController::logLine, this, &frmMain::AppendMonitor);
    connect(m_connection, &ConnectionController::buttonStateChanged, this, &frmMain::SetButtonState);
    connect(m_connection, &ConnectionController::actionsChanged, this, &frmMain::UpdateActions);
    connect(m_connection, &ConnectionController::endpointConnected, this, [this] {
        m_record->clear();
        m_module->forget();
    });
    connectControls();
    m_status = new StatusLine(this);
    setStatusBar(m_status);
    connect(m_requests.get(), &RequestQueue::countsChanged, this, &frmMain::UpdateStatus);
    connect(m_reconnect, &Reconnector::retryingChanged, this, &frmMain::SetButtonState);
    UpdateActions();
    // The status line below the form is what the menu bar is above it: the
    // window grows by its height.
    setFixedSize(m_form->width(), m_form->height() + menuBarHeight() + m_status->sizeHint().height());
    enableEnterKey(this);
    labelListsForScreenReaders(this);
    ui->txtMonitor->setFocus(Qt::OtherFocusReason);
}

// The height the window's layout gives the menu bar at the form's width. It
// asks the bar's height for that width, which under the Windows styles has a
// row of space below the menu more than the bar's size hint; sizing the window
// by the hint cut the form's last row off.
int frmMain::menuBarHeight() const {
    const QMenuBar* bar = menuBar();
    int h = bar->heightForWidth(m_form->width());
    if (h < 0) h = bar->sizeHint().height();
    return qMax(h, bar->minimumSizeHint().height());
}

// Another language has been chosen: the form's texts, names and faces, the
// caption and the menus. The monitor keeps what it has logged.
void frmMain::changeEvent(QEvent* e) {
    if (e->type() == QEvent::LanguageChange && m_menus) {
        ui->retranslateUi(m_form);
        applyWindowFonts(m_form);
        setWindowTitle(mainCaption());
        m_menus->retranslate();
        if (m_status) m_status->retranslate();
        m_connection->retranslate();
    }
    QMainWindow::changeEvent(e);
}

// A menu entry is usable when its button would be.
void frmMain::UpdateActions() {
    const bool live = m_live->running() || m_reconnect->retrying();   // F5 stops the retrying
    m_menus->setState(m_requests->portOpen() || live, live, ui->Command1->isEnabled());
    UpdateStatus();
}

void frmMain::UpdateStatus() {
    if (!m_status) return;
    const bool open = m_requests->portOpen() || m_reconnect->retrying();
    const QString endpoint = m_connection->endpoint();
    const QString where =
        !endpoint.isEmpty() ? endpoint : QStringLiteral("COM%1 %2").arg(m_openedPort).arg(m_openedRate);
    m_status->setConnection(open ? where : QString(), m_connection->station().station());
    m_status->setCounts(m_requests->counts());
    m_status->setLive(m_live->running(), m_live->intervalMs());
    m_status->setReconnecting(m_reconnect->retrying());
}

// What the window opened last, as the monitor names it: "COM3", or the endpoint's URL.
QString frmMain::OpenedName() const {
    const QString endpoint = m_connection->endpoint();
    return endpoint.isEmpty() ? QStringLiteral("COM%1").arg(m_openedPort) : endpoint;
}

// Live reading stopped with the device gone (a COM port's device, or an
// endpoint's connection): the port is closed cleanly and the same COM number
// or endpoint re-opened once a second.
void frmMain::DeviceLost(int error) {
    if (!m_oComm) return;
    m_requests->reset();
    m_oComm->CloseComm();
    m_connection->EndpointLost();   // nothing for a COM port
    m_reconnect->begin(error);
    AppendMonitor(timeStamp() + QLatin1Char(' ') +
                  Tq38::tr("%1 已关闭, 每秒重新打开, 直到设备回来 (F5 或 关闭 停止)").arg(OpenedName()));
    SetButtonState();
}

void frmMain::Reopen(Reconnector::Done done) {
    if (!m_oComm || m_unloaded) return done(false);
    if (!m_connection->endpoint().isEmpty()) return m_connection->ReopenEndpoint(std::move(done));
    done(m_oComm->OpenComm(m_openedPort, m_openedRate) == 0);
}

void frmMain::Reconnected(qint64 gapMs) {
    AppendMonitor(timeStamp() + QLatin1Char(' ') +
                  Tq38::tr("%1 已重新打开 (离线 %2 s)").arg(OpenedName()).arg(double(gapMs) / 1000.0, 0, 'f', 1));
    m_record->reconnected();   // the gap ends before live reading starts again
    m_requests->reset();
    SetButtonState();
    m_live->setNetworkEndpoint(m_connection->endpoint());
    m_live->start(m_liveInterval);
    UpdateActions();
}

bool frmMain::setLive(bool on) {
    if (!on) {
        m_reconnect->cancel();
        m_live->stop();
    } else if (!m_live->running()) {
        m_live->setStation(m_connection->station().station());   // the module the window works with
        m_live->setNetworkEndpoint(m_connection->endpoint());
        if (!m_live->start(m_liveInterval)) showMessage(Tq38::tr("串口未打开!"), QString(), true);
    }
    UpdateActions();
    return m_live->running() == on;
}

void frmMain::setLiveInterval(int ms) {
    m_liveInterval = std::clamp(ms, LiveReader::kMinIntervalMs, LiveReader::kMaxIntervalMs);
    if (SettingsUsable()) writeLiveInterval(m_settingsFile, m_liveInterval);
    if (m_live->running()) {   // the new interval from the next round on
        m_live->stop();
        m_live->start(m_liveInterval);
    }
}

void frmMain::LiveInterval_Click() {
    const int rate = m_oComm ? Global::GetBaudRateOfCode(m_oComm->PortSetting().BaudCode) : Module::kDefaultRate;
    const int current = m_liveInterval > 0 ? m_liveInterval : LiveReader::DefaultIntervalMs(rate);
    bool ok = false;
    const int ms = QInputDialog::getInt(this, Tq38::tr("实时读取间隔"), Tq38::tr("间隔 (毫秒, 20-5000):"), current,
                                        LiveReader::kMinIntervalMs, LiveReader::kMaxIntervalMs, 10, &ok);
    if (ok) setLiveInterval(ms);
}

void frmMain::connectControls() {
    ui->ComboPort->beforePopup = [this] { RefreshPortList(); };
    connect(ui->Command23, &QPushButton::clicked, this, &frmMain::Command23_Click);
    connect(ui->cmdOpenPort, &QPushButton::clicked, this, &frmMain::cmdOpenPort_Click);
    connect(ui->cmdClosePort, &QPushButton::clicked, this, &frmMain::cmdClosePort_Click);
    connect(ui->Command1, &QPushButton::clicked, this, &frmMain::Command1_Click);
    connect(ui->Command21, &QPushButton::clicked, this, &frmMain::Command21_Click);
    connect(ui->Command20, &QPushButton::clicked, this, &frmMain::Command20_Click);
    connect(ui->Command6, &QPushButton::clicked, this, &frmMain::Command6_Click);

    for (const CommandButton& b : kCommandButtons) {
        auto* button = m_form->findChild<QPushButton*>(QString::fromLatin1(b.name));
        connect(button, &QPushButton::clicked, this, [this, c = b.command] { SendFixed(c); });
    }

    connect(m_menus, &MainMenus::connectionChosen, m_connection, &ConnectionController::Connection_Click);
    connect(ui->ComboPort, &QComboBox::currentIndexChanged, m_connection, &ConnectionController::PortChosen);
    connect(m_menus, &MainMenus::saveMonitor, ui->txtMonitor, &MonitorBox::saveAs);
    connect(m_menus, &MainMenus::exitChosen, this, &QWidget::close);
    connect(m_menus, &MainMenus::liveToggled, this, &frmMain::setLive);
    connect(m_menus, &MainMenus::liveIntervalChosen, this, &frmMain::LiveInterval_Click);
    connect(m_menus, &MainMenus::searchChosen, this, [this] {
        if (ui->Command1->isEnabled()) ui->Command1->click();   // the button's own rules
    });
    connect(m_menus, &MainMenus::aboutToShow, this, &frmMain::UpdateActions);
    connect(m_menus, &MainMenus::timelineChosen, this, [this] { m_record->showTimeline(this); });
    connect(m_menus, &MainMenus::clearTimelineChosen, this, [this] { m_record->clear(); });
    connect(m_menus, &MainMenus::logToggled, this, &frmMain::setLogging);
    connect(m_record.get(), &RecordKeeper::loggingChanged, m_menus, &MainMenus::setLogging);
    connect(m_menus, &MainMenus::moduleCheckChosen, this,
            [this] { ModuleCheckDialog::showFor(this, *m_requests, *m_env.ticks, m_settingsFile); });
    connect(m_menus, &MainMenus::productionLineChosen, this, [this] {
        ProductionLineDialog* d = ProductionLineDialog::showFor(this, m_settingsFile);
        d->setPortSource([this] { return m_ports->currentPort(); });
        // The line takes the port: the window lets its own go first, and hears where the line ended.
        connect(d, &ProductionLineDialog::lineStarting, this, &frmMain::releasePortForLine, Qt::UniqueConnection);
        connect(d, &ProductionLineDialog::lineEnded, this, &frmMain::AppendMonitor, Qt::UniqueConnection);
    });

    auto* guards = new FormGuards(this);
    guards->deviceBaud(ui->bt);
    for (QComboBox* list : std::initializer_list<QComboBox*>{ui->ComboPort, ui->Combt, ui->bt})
        guards->wheelOnlyWithFocus(list);
    for (QGroupBox* frame : {ui->Frame1, ui->Frame2, ui->Frame3, ui->Frame5, ui->Frame7}) guards->ownTooltipsIn(frame);
}

// ---------------------------------------------------------------------------
// Show, load, unload

void frmMain::Show() {
    const bool first = !m_loaded;
    if (first) {
        Form_Load();
        placeCentred(this);
    }
    show();
    raise();
    activateWindow();
    if (first) ui->txtMonitor->setFocus(Qt::OtherFocusReason);
}

// Runs once, from the first Show.
void frmMain::Form_Load() {
    m_loaded = true;

    m_AllowMonitor = true;
    m_oComm = std::make_unique<cComm>(m_connection->layer(), *m_env.ticks, this);
    m_oComm->setObjectName(QStringLiteral("oComm"));
    m_requests->setComm(m_oComm.get());
    m_connection->setComm(m_oComm.get());
    m_oComm->InitObject(*m_timerPCComm);
    m_requests->watchPolling(*m_timerPCComm);   // bound after the port object: it reads first
    SetButtonState();

    const std::vector<int> ports = openablePorts(*m_oComm);
    const bool settingsUsable = SettingsUsable();   // says once when the file is not usable
    StoredPort stored;   // nothing stored: the first entries
    if (settingsUsable) stored = readStoredPort(m_settingsFile);
    if (ports.empty()) {
        showMessage(Tq38::tr("未发现串口!"), Tq38::tr("警告"), true);
    } else {
        m_ports->setPorts(ports);
        m_ports->restore(stored.port.value_or(0));
    }
    long long b = stored.baud.value_or(0);
    if (b < 0 || b >= ui->Combt->count()) b = 0;
    ui->Combt->setCurrentIndex(static_cast<int>(b));
    if (settingsUsable) m_liveInterval = readLiveInterval(m_settingsFile).value_or(0);
    m_connection->LoadConnection(settingsUsable);
}

// The settings file is read and written only when it is a regular file or not
// there yet: opening a FIFO would block the window, and a device may deliver
// without end. Anything else is left alone, with a line in the monitor.
bool frmMain::SettingsUsable() {
    if (settingsFileUsable(m_settingsFile)) return true;
    AppendMonitor(Tq38::tr("设置文件不是普通文件, 已忽略: ") + QDir::toNativeSeparators(m_settingsFile));
    return false;
}

void frmMain::Form_Unload() {
    if (!m_loaded || m_unloaded) return;
    m_unloaded = true;
    m_reconnect->cancel();
    m_live->stop();
    m_requests->reset();
    m_connection->cancel();
    if (m_oComm) m_oComm->CloseComm();
    m_connection->ForgetEndpoint();
    m_search->release();
    m_requests->setComm(nullptr);
    m_connection->setComm(nullptr);
    m_oComm.reset();
}

void frmMain::closeEvent(QCloseEvent* e) {
    Form_Unload();
    e->accept();
}

void frmMain::SetButtonState() {
    // While the device gone is being re-opened the port counts as open: 关闭 stops the retrying.
    const bool open = (m_oComm && m_oComm->PortOpen()) || m_reconnect->retrying();
    const bool connecting = m_connection->connecting();
    ui->ComboPort->setEnabled(!open && !connecting);
    ui->cmdOpenPort->setEnabled(!open && !connecting);
    ui->cmdClosePort->setEnabled(open);
    UpdateActions();
}

// While the port is closed and no search runs, the list is made again from
// the ports present now.
void frmMain::RefreshPortList() {
    if (!m_oComm || m_oComm->PortOpen() || m_search->running()) return;
    m_env.io->refresh();
    m_ports->setPorts(openablePorts(*m_oComm));
}

// ---------------------------------------------------------------------------
// Port buttons

void frmMain::cmdOpenPort_Click() {
    if (!m_oComm) return;
    m_live->stop();
    if (const QString endpoint = m_ports->currentEndpoint(); !endpoint.isEmpty()) {
        m_connection->OpenEndpoint(endpoint);
        return;
    }
    const std::optional<int> port = m_ports->currentPort();
    if (!port) return;
    const int rate = ui->Combt->currentText().toInt();
    m_reconnect->cancel();
    m_requests->reset();
    m_requests->resetCounts();
    m_openedPort = *port;
    m_openedRate = rate;
    m_oComm->OpenComm(*port, rate);
    if (m_requests->portOpen()) {   // the record and the lamps start again with the port
        m_record->clear();
        m_module->forget();
    }
    SetButtonState();
    if (SettingsUsable()) writeStoredPort(m_settingsFile, m_ports->currentIndex(), ui->Combt->currentIndex());
    if (m_oComm->PortOpen()) m_connection->ComPortOpened();   // a COM port again
    ui->Command1->setEnabled(false);
    UpdateActions();
}

void frmMain::setLogging(bool on) {
    if (!on) {
        m_record->stopLog();
        return;
    }
    const QString path = m_env.pickLogFile ? m_env.pickLogFile(this) : RecordKeeper::PickLogFile(this);
    const QString why = path.isEmpty() ? QString() : m_record->startLog(path);
    if (!why.isEmpty()) AppendMonitor(Tq38::tr("无法记录到 %1: %2").arg(path, why));
    m_menus->setLogging(m_record->logging());
}

void frmMain::releasePortForLine() {
    if (ui->cmdClosePort->isEnabled()) cmdClosePort_Click();
}

void frmMain::cmdClosePort_Click() {
    if (!m_oComm) return;
    m_reconnect->cancel();
    m_live->stop(Tq38::tr("串口已关闭"));
    m_requests->reset();
    m_oComm->CloseComm();
    m_connection->ForgetEndpoint();
    SetButtonState();
    ui->Command1->setEnabled(true);
    m_connection->PortChosen();
    UpdateActions();
}

// ---------------------------------------------------------------------------
// Messages and the command path

void frmMain::showMessage(const QString& text, const QString& title, bool informationIcon) {
    if (m_env.messages) m_env.messages->show(this, text, title, informationIcon);
}

void frmMain::SendFixed(Command c) {
    const CommandSet::CommandEntry& e = CommandSet::Entry(c);
    Request(e.replyKind, e.requestText);
}

void frmMain::SendCommand(const std::string& text) {
    if (m_requests->portOpen()) {
        if (const QString why = m_connection->station().refusal(); !why.isEmpty()) {
            AppendMonitor(why);
            return;
        }
        RequestQueue::Request r = m_requests->current();
        r.frame = CommandSet::FrameForStation(text, m_connection->station().station());
        r.origin = RequestQueue::Origin::Operator;
        m_requests->sendNow(r);
    } else {
        showMessage(Tq38::tr("串口未打开!"), QString(), true);
    }
}

void frmMain::Request(ReplyKind kind, const std::string& text) {
    if (!m_requests->portOpen()) {
        m_requests->setPendingKind(kind);
        SendCommand(text);   // says that the port is not open
        return;
    }
    if (const QString why = m_connection->station().refusal(); !why.isEmpty()) {
        AppendMonitor(why);
        return;
    }
    m_requests->request({kind, CommandSet::FrameForStation(text, m_connection->station().station()), RequestQueue::Origin::Operator, 0});
}

void frmMain::LogSent(const RequestQueue::Request& r, const ByteArray& frame, int written) {
    if (r.origin == RequestQueue::Origin::Operator) m_connection->station().sent(r.frame);
    if (m_AllowMonitor && r.origin == RequestQueue::Origin::Operator) AppendMonitor(MonitorLines::sent(frame, written));
}

void frmMain::Command20_Click() {
    ui->fhGPRSaddr->setText(QStringLiteral(" "));
    SendFixed(Command::ReadStationAddress);
}

void frmMain::Command21_Click() {
    // Spaces around the address are allowed; anything else refused sends
    // nothing and the reply kind stays (an answer may still be awaited).
    const auto address = CommandSet::StationAddressOfText(ui->fhGPRSaddr->text().trimmed().toStdString());
    if (!address) {
        showMessage(Tq38::tr("站地址必须是0到65535之间的整数"), QString(), true);
        return;
    }
    Request(CommandSet::LogOnly, CommandSet::SetStationAddressText(*address));
}

void frmMain::Command6_Click() {
    const int i = ui->bt->currentIndex();
    if (i < 0) {
        showMessage(Tq38::tr("请先选择\r\n"), QString(), false);
        return;
    }
    Request(CommandSet::LogOnly, CommandSet::SetDeviceBaudText(i));
}

void frmMain::ProcessReply(const RequestQueue::Request& r, const ReplyView::Result& reply) {
    if (!reply.logged() || r.origin != RequestQueue::Origin::Operator) return;
    m_module->show(reply);
    if (m_AllowMonitor) {
        LogReceived(reply.frame);
        if (reply.exceptionCode >= 0)
            AppendMonitor(MonitorLines::exception(reply.exceptionFunction, reply.exceptionCode, englishChosen()));
    }
}

void frmMain::LogReceived(const ByteArray& bytes) {
    if (m_AllowMonitor) AppendMonitor(MonitorLines::received(bytes));
}

// ---------------------------------------------------------------------------
// The monitor box

void frmMain::AppendMonitor(const QString& line) { ui->txtMonitor->append(line); }

void frmMain::Command23_Click() { ui->txtMonitor->clearLog(); }

// ---------------------------------------------------------------------------
// The automatic search

void frmMain::Command1_Click() {
    ui->bt->setCurrentIndex(0);
    ui->fhGPRSaddr->setText(QStringLiteral(" "));
    ui->Command1->setEnabled(false);
    m_live->stop(Tq38::tr("自动查找开始"));
    m_requests->setPendingKind(CommandSet::Detecting);

    m_search->release();
    if (!m_oComm) {   // unloaded: there is no port object to search with
        ui->Command1->setEnabled(true);
        return;
    }
    m_search->start(*m_oComm, m_requests->replyTimer());
    UpdateActions();
}

void frmMain::SearchFound(int port, int rate) {
    m_ports->select(port);
    const int rateIndex = ui->Combt->findText(QString::number(rate));
    if (rateIndex >= 0) ui->Combt->setCurrentIndex(rateIndex);
}

void frmMain::SearchFinished() {
    ui->Command1->setEnabled(true);
    UpdateActions();
}
