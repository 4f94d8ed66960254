#include "frmMain.h"

#include "Branding.h"
#include "CommandSet.h"
#include "FrameCodec.h"
#include "KeyboardAccess.h"
#include "Language.h"
#include "ListLabels.h"
#include "Global.h"
#include "MessageSink.h"
#include "PortList.h"
#include "ReplyRules.h"
#include "ReplyView.h"
#include "SystemPorts.h"
#include "SearchPlan.h"
#include "UiText.h"
#include "Module.h"
#include "MonitorBox.h"
#include "cComm.h"
#include "ui_frmMain.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QInputDialog>
#include <QMenuBar>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QToolTip>

#include <algorithm>
#include <utility>
#include <vector>

using CommandSet::Command;
using CommandSet::ReplyKind;

namespace {

// Every font of the window is 宋体: SimSun by name, then Song-style faces
// found on other systems. The GB2312 character set of the original layout has
// no counterpart here: all text is Unicode.
QFont songFont(qreal pointSize, bool bold = false) {
    QFont f;
    f.setFamilies({QStringLiteral("SimSun"), QString::fromUtf8("宋体"), QStringLiteral("NSimSun"),
                   QStringLiteral("AR PL UMing CN"), QStringLiteral("AR PL UMing TW"), QStringLiteral("AR PL UMing HK"),
                   QStringLiteral("AR PL SungtiL GB"), QStringLiteral("Noto Serif CJK SC"),
                   QStringLiteral("Source Han Serif SC")});
    f.setPointSizeF(pointSize);
    f.setBold(bold);
    return f;
}

// Gives every widget of the form that names its own size (the property
// songPointSize) its 宋体 font: the sizes are not whole points, which a
// Designer font cannot hold. Boldness comes from the form.
void applySongFonts(QWidget* form) {
    const char* const key = "songPointSize";
    QList<QWidget*> widgets = form->findChildren<QWidget*>();
    widgets.prepend(form);
    for (QWidget* w : widgets) {
        const QVariant size = w->property(key);
        if (size.isValid()) w->setFont(songFont(size.toReal(), w->font().bold()));
    }
}

// The rates a baud list offers (the module's list, none selected); its
// tooltip, the one rate it cannot take, is the form's.
void fillBaudList(QComboBox* c) {
    for (const char* rate : CommandSet::DeviceBaudList()) c->addItem(QString::fromLatin1(rate));
    c->setCurrentIndex(-1);
}

// Why a write did not put out the whole frame, in the operator's words; empty
// when it did. written: what cComm::SendData returned.
QString writeFailure(int written, std::size_t length) {
    if (written >= 0 && static_cast<std::size_t>(written) >= length) return QString();
    if (written >= 0) return Tq38::tr("只写出 %1 字节").arg(written);
    switch (written) {
    case SIO_HANGUP:
    case SIO_NODEVICE:
    case SIO_NOTOPEN:
    case SIO_BADPORT: return Tq38::tr("设备已断开");
    case SIO_TIMEOUT: return Tq38::tr("写超时");
    default: return Tq38::tr("写入出错");
    }
}

// The window's caption: its name, the maker's host and the version.
QString mainCaption() {
    return Tq38::tr("TQ38 调试软件 ") + makerHostUpper() + QLatin1Char(' ') + QString::fromLatin1(kVersion);
}

}   // namespace

// ---------------------------------------------------------------------------
// Environment

MainWindowEnv systemMainWindowEnv() {
    static std::unique_ptr<PortLayer> io = createSystemPortLayer();
    static QtMessageSink sink;
    MainWindowEnv env;
    env.io = io.get();
    env.ticks = &systemTickSource();
    env.timers = &systemTimerFactory();
    env.pumpEvents = [] { QCoreApplication::processEvents(); };
    env.messages = &sink;
    return env;
}

// ---------------------------------------------------------------------------
// Construction and layout

frmMain::frmMain(const MainWindowEnv& env, QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      m_env(env), ui(std::make_unique<Ui::frmMain>()) {
    m_settingsFile = env.settingsFile.isEmpty() ? defaultSettingsFile() : env.settingsFile;

    m_timerPCComm = m_env.timers->createTimer();
    m_timerPCComm->setInterval(0);
    m_timerPCComm->setEnabled(false);
    // The queue binds the reply timer's tick first, so that during a search it
    // reaches the queue before the detector.
    m_requests = std::make_unique<RequestQueue>(*m_env.ticks, *m_env.timers);
    connect(m_requests.get(), &RequestQueue::sent, this, &frmMain::LogSent);
    connect(m_requests.get(), &RequestQueue::replied, this,
            [this](const RequestQueue::Request& r, const ReplyView::Result& reply, bool) { ProcessReply(r, reply); });
    connect(m_requests.get(), &RequestQueue::received, this, &frmMain::LogReceived);
    connect(m_requests.get(), &RequestQueue::deviceGone, this, [this] {
        if (!m_live->running()) AppendMonitor(Tq38::tr("设备已断开"));   // live reading's stop line says so
    });
    m_live = std::make_unique<LiveReader>(*m_requests, *m_env.ticks, *m_env.timers);
    connect(m_live.get(), &LiveReader::channelRead, this, &frmMain::LiveChannel);
    connect(m_live.get(), &LiveReader::logLine, this, &frmMain::AppendMonitor);
    connect(m_live.get(), &LiveReader::runningChanged, this, [this](bool on) {
        if (m_actLive) m_actLive->setChecked(on);
    });
    m_search = std::make_unique<SearchController>(m_env.pumpEvents);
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
    applySongFonts(m_form);

    ui->txtMonitor->setPlainText(Tq38::tr("本软件不支持43000波特率\n自动查找功能只能接一个设备\n"));
    QPalette pal = ui->Label5->palette();
    pal.setColor(QPalette::WindowText, Indicator::colorOf(0xFF0000));
    ui->Label5->setPalette(pal);
    fillBaudList(ui->Combt);
    fillBaudList(ui->bt);
    IN = {ui->IN1, ui->IN2, ui->IN3, ui->IN4};
    RY = {ui->RY1, ui->RY2, ui->RY3, ui->RY4, ui->RY5, ui->RY6};

    connectControls();
    buildMenus();
    setFixedSize(m_form->width(), m_form->height() + menuBarHeight());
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

// 文件, 工具, (a further menu here), 帮助. The texts are set by retranslateMenus.
void frmMain::buildMenus() {
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("menuBar"));
    m_menuFile = bar->addMenu(QString());
    m_menuFile->setObjectName(QStringLiteral("menuFile"));
    m_actSave = m_menuFile->addAction(QString(), ui->txtMonitor, &MonitorBox::saveAs);
    m_actSave->setObjectName(QStringLiteral("actionSaveMonitor"));
    m_actSave->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    m_menuFile->addSeparator();
    m_actExit = m_menuFile->addAction(QString(), this, &QWidget::close);
    m_actExit->setObjectName(QStringLiteral("actionExit"));

    m_menuTools = bar->addMenu(QString());
    m_menuTools->setObjectName(QStringLiteral("menuTools"));
    m_actLive = m_menuTools->addAction(QString());
    m_actLive->setObjectName(QStringLiteral("actionLive"));
    m_actLive->setCheckable(true);
    m_actLive->setShortcut(QKeySequence(Qt::Key_F5));
    connect(m_actLive, &QAction::triggered, this, [this](bool on) { setLive(on); });
    m_actLiveInterval = m_menuTools->addAction(QString(), this, &frmMain::LiveInterval_Click);
    m_actLiveInterval->setObjectName(QStringLiteral("actionLiveInterval"));
    m_menuTools->addSeparator();
    m_actSearch = m_menuTools->addAction(QString(), this, [this] {
        if (ui->Command1->isEnabled()) ui->Command1->click();   // the button's own rules
    });
    m_actSearch->setObjectName(QStringLiteral("actionSearch"));

    m_menuHelp = bar->addMenu(QString());
    m_menuHelp->setObjectName(QStringLiteral("menuHelp"));
    m_actUsage = m_menuHelp->addAction(QString(), this, &frmMain::Usage_Click);
    m_actUsage->setObjectName(QStringLiteral("actionUsage"));
    m_actUsage->setShortcut(QKeySequence(Qt::Key_F1));
    m_actAbout = m_menuHelp->addAction(QString(), this, &frmMain::About_Click);
    m_actAbout->setObjectName(QStringLiteral("actionAbout"));
    // 语言 / Language, between 工具 and 帮助, where the program has a language switch.
    if (Language* language = Language::of(QCoreApplication::instance())) {
        QMenu* menu = createLanguageMenu(*language, this);
        menu->setObjectName(QStringLiteral("menuLanguage"));
        bar->insertMenu(m_menuHelp->menuAction(), menu);
    }
    for (QMenu* m : {m_menuFile, m_menuTools, m_menuHelp}) connect(m, &QMenu::aboutToShow, this, &frmMain::UpdateActions);
    retranslateMenus();
    UpdateActions();
}

void frmMain::retranslateMenus() {
    m_menuFile->setTitle(Tq38::tr("文件(&F)"));
    m_actSave->setText(Tq38::tr("保存监视记录(&S)..."));
    m_actExit->setText(Tq38::tr("退出(&X)"));
    m_menuTools->setTitle(Tq38::tr("工具(&T)"));
    m_actLive->setText(Tq38::tr("实时读取(&L)"));
    m_actLiveInterval->setText(Tq38::tr("实时读取间隔(&I)..."));
    m_actSearch->setText(Tq38::tr("自动查找(&A)"));
    m_menuHelp->setTitle(Tq38::tr("帮助(&H)"));
    m_actUsage->setText(Tq38::tr("使用说明(&H)"));
    m_actAbout->setText(Tq38::tr("关于(&A)"));
}

// Another language has been chosen: the form's texts and names, the caption
// and the menus. The monitor keeps what it has logged.
void frmMain::changeEvent(QEvent* e) {
    if (e->type() == QEvent::LanguageChange && ui->txtMonitor) {
        ui->retranslateUi(m_form);
        setWindowTitle(mainCaption());
        if (m_menuFile) retranslateMenus();
    }
    QMainWindow::changeEvent(e);
}

// A menu entry is usable when its button would be.
void frmMain::UpdateActions() {
    if (!m_actLive) return;
    const bool open = m_requests->portOpen();
    m_actLive->setEnabled(open || m_live->running());
    m_actLive->setChecked(m_live->running());
    m_actSearch->setEnabled(ui->Command1->isEnabled());
}

bool frmMain::setLive(bool on) {
    if (!on) {
        m_live->stop();
    } else if (!m_live->running() && !m_live->start(m_liveInterval)) {
        showMessage(Tq38::tr("串口未打开!"), QString(), true);
    }
    UpdateActions();
    return m_live->running() == on;
}

int frmMain::liveInterval() const { return m_liveInterval; }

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

void frmMain::Usage_Click() {
    showMessage(Tq38::tr("串口, 波特率: 选择串口和波特率; 打开 / 关闭: 打开或关闭串口。\n"
                         "自动查找: 串口关闭时, 在串口 1-16 的各个波特率上查找模块 (线上只能接一个模块)。\n"
                         "读输入1-4, 读取所有: 读取输入, IN1-IN4 显示其状态。\n"
                         "继电器1-6 打开 / 关闭 / 读取, 全开, 全关: 控制和读取继电器, RY1-RY6 显示其状态。\n"
                         "站地址: 读取或设置模块的站地址 (0-65535)。\n"
                         "设备波特率: 读取或设置模块的波特率 (不支持43000)。\n"
                         "监视框: 记录发送和接收的每一帧; CLR 清空; 右键菜单或 Ctrl+S 保存。\n"
                         "实时读取 (F5): 串口打开时连续读取输入和继电器, 只记录变化; 再按 F5 停止。"),
                Tq38::tr("使用说明"), true);
}

void frmMain::About_Click() {
    showMessage(Tq38::tr("TQ38 调试软件 %1\nQt %2\n%3")
                    .arg(QString::fromLatin1(kVersion), QString::fromLatin1(qVersion()), QString::fromUtf8(kMakerUrl)),
                Tq38::tr("关于"), true);
}

void frmMain::LiveChannel(int channel, int state) {
    Indicator* lamp = channel < 4 ? IN[channel] : RY[channel - 4];
    lamp->setFillColor(state < 0 ? ReplyView::kLampUnread : state ? ReplyView::kLampOn : ReplyView::kLampOff);
}

void frmMain::connectControls() {
    ui->ComboPort->beforePopup = [this] { RefreshPortList(); };
    connect(ui->ComboPort, &QComboBox::currentIndexChanged, this, &frmMain::UpdatePortTooltip);
    connect(ui->Command23, &QPushButton::clicked, this, &frmMain::Command23_Click);
    connect(ui->cmdOpenPort, &QPushButton::clicked, this, &frmMain::cmdOpenPort_Click);
    connect(ui->cmdClosePort, &QPushButton::clicked, this, &frmMain::cmdClosePort_Click);
    connect(ui->Command1, &QPushButton::clicked, this, &frmMain::Command1_Click);
    connect(ui->Command21, &QPushButton::clicked, this, &frmMain::Command21_Click);
    connect(ui->Command20, &QPushButton::clicked, this, &frmMain::Command20_Click);
    connect(ui->Command6, &QPushButton::clicked, this, &frmMain::Command6_Click);

    // The buttons that send one of the module's fixed requests.
    const std::pair<QPushButton*, Command> fixedRequests[] = {
        {ui->Command8, Command::ReadInput1},     {ui->Command9, Command::ReadInput2},
        {ui->Command10, Command::ReadInput3},    {ui->Command11, Command::ReadInput4},
        {ui->Command12, Command::ReadAllInputs}, {ui->Command3, Command::Relay1On},
        {ui->Command2, Command::Relay1Off},      {ui->Command28, Command::ReadRelay1},
        {ui->Command13, Command::Relay2On},      {ui->Command14, Command::Relay2Off},
        {ui->Command29, Command::ReadRelay2},    {ui->Command15, Command::Relay3On},
        {ui->Command16, Command::Relay3Off},     {ui->Command30, Command::ReadRelay3},
        {ui->Command17, Command::Relay4On},      {ui->Command18, Command::Relay4Off},
        {ui->Command31, Command::ReadRelay4},    {ui->Command25, Command::Relay5On},
        {ui->Command24, Command::Relay5Off},     {ui->Command32, Command::ReadRelay5},
        {ui->Command27, Command::Relay6On},      {ui->Command26, Command::Relay6Off},
        {ui->Command33, Command::ReadRelay6},    {ui->Command19, Command::AllRelaysOn},
        {ui->Command22, Command::AllRelaysOff},  {ui->Command7, Command::ReadDeviceBaud},
    };
    for (const auto& request : fixedRequests) {
        const Command c = request.second;
        connect(request.first, &QPushButton::clicked, this, [this, c] { SendFixed(c); });
    }

    // The guard of bt runs on every selection, every text change and on
    // validation when the list loses the focus.
    connect(ui->bt, &QComboBox::currentIndexChanged, this, &frmMain::bt_Guard);
    connect(ui->bt, &QComboBox::currentTextChanged, this, &frmMain::bt_Guard);
    // The wheel changes a list only while it has the focus (eventFilter).
    for (QComboBox* list : std::initializer_list<QComboBox*>{ui->ComboPort, ui->Combt, ui->bt})
        list->installEventFilter(this);
    // A frame's tooltip belongs to the frame: the controls inside it show
    // their own or none (eventFilter).
    for (QGroupBox* frame : {ui->Frame1, ui->Frame2, ui->Frame3, ui->Frame5, ui->Frame7})
        for (QWidget* child : frame->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            child->installEventFilter(this);
}

// ---------------------------------------------------------------------------
// Show, load, unload

void frmMain::Show() {
    const bool first = !m_loaded;
    if (first) {
        Form_Load();
        if (QScreen* s = QGuiApplication::primaryScreen()) {
            const QRect avail = s->availableGeometry();
            move(avail.center() - QPoint(width() / 2, height() / 2));
        }
    }
    show();
    raise();
    activateWindow();
    if (first) ui->txtMonitor->setFocus(Qt::OtherFocusReason);
}

void frmMain::Form_Load() {
    if (m_loaded) return;
    m_loaded = true;

    m_AllowMonitor = true;
    m_oComm = std::make_unique<cComm>(*m_env.io, *m_env.ticks);
    m_requests->setComm(m_oComm.get());
    m_oComm->InitObject(*m_timerPCComm);
    m_requests->watchPolling(*m_timerPCComm);   // bound after the port object: it reads first
    SetButtonState();

    std::vector<std::int32_t> list;
    const std::int32_t n = m_oComm->GetComPortList(list);
    const StoredPort stored = SettingsUsable() ? readStoredPort(m_settingsFile) : StoredPort();
    if (n <= 0) {
        showMessage(Tq38::tr("未发现串口!"), Tq38::tr("警告"), true);
    } else {
        ui->ComboPort->blockSignals(true);
        ui->ComboPort->clear();
        for (std::int32_t i = 0; i < n && i < static_cast<std::int32_t>(list.size()); ++i)
            ui->ComboPort->addItem(QStringLiteral("COM%1").arg(list[i]));
        ui->ComboPort->setCurrentIndex(-1);
        ui->ComboPort->blockSignals(false);
        const long long s = stored.port.value_or(0);
        if (s >= 0 && s < ui->ComboPort->count()) ui->ComboPort->setCurrentIndex(static_cast<int>(s));
        else ui->ComboPort->setCurrentIndex(-1);
        UpdatePortTooltip();
    }
    long long b = stored.baud.value_or(0);
    if (b < 0 || b >= ui->Combt->count()) b = 0;
    ui->Combt->setCurrentIndex(static_cast<int>(b));
    if (SettingsUsable()) m_liveInterval = readLiveInterval(m_settingsFile).value_or(0);
}

// The settings file is read and written only when it is a regular file or not
// there yet: opening a FIFO would block the window, and a device may deliver
// without end. Anything else is left alone, with a line in the monitor.
bool frmMain::SettingsUsable() {
    if (m_settingsFile.isEmpty()) return true;   // the platform's own store
    const QFileInfo info(m_settingsFile);
    if (!info.exists() || info.isFile()) return true;
    AppendMonitor(Tq38::tr("设置文件不是普通文件, 已忽略: ") + QDir::toNativeSeparators(m_settingsFile));
    return false;
}

void frmMain::Form_Unload() {
    if (!m_loaded || m_unloaded) return;
    m_unloaded = true;
    m_live->stop();
    m_requests->reset();
    if (m_oComm) m_oComm->CloseComm();
    m_search->release();
    m_requests->setComm(nullptr);
    m_oComm.reset();
}

void frmMain::closeEvent(QCloseEvent* e) {
    Form_Unload();
    e->accept();
}

void frmMain::SetButtonState() {
    const bool open = m_oComm && m_oComm->PortOpen();
    ui->ComboPort->setEnabled(!open);
    ui->cmdOpenPort->setEnabled(!open);
    ui->cmdClosePort->setEnabled(open);
    UpdateActions();
}

// While the port is closed and no search runs, the list is made again from
// the ports present now; the selected port stays selected while its device
// is still there.
void frmMain::RefreshPortList() {
    if (!m_oComm || m_oComm->PortOpen() || m_search->running() || !m_env.io) return;
    auto deviceOf = [this](const QString& entry) {
        bool ok = false;
        const int port = entry.mid(3).toInt(&ok);
        return ok ? m_env.io->deviceName(port) : std::string();
    };
    const QString selected = ui->ComboPort->currentText();
    const std::string selectedDevice = selected.isEmpty() ? std::string() : deviceOf(selected);

    m_env.io->refresh();
    std::vector<std::int32_t> list;
    const std::int32_t n = m_oComm->GetComPortList(list);
    ui->ComboPort->blockSignals(true);
    ui->ComboPort->clear();
    int keep = -1;
    for (std::int32_t i = 0; i < n && i < static_cast<std::int32_t>(list.size()); ++i) {
        const QString entry = QStringLiteral("COM%1").arg(list[i]);
        ui->ComboPort->addItem(entry);
        if (!selected.isEmpty() && (selectedDevice.empty() ? entry == selected : deviceOf(entry) == selectedDevice))
            keep = static_cast<int>(i);
    }
    ui->ComboPort->setCurrentIndex(keep);
    ui->ComboPort->blockSignals(false);
    UpdatePortTooltip();
}

void frmMain::UpdatePortTooltip() {
    const QString text = ui->ComboPort->currentText();
    if (text.isEmpty()) {
        ui->ComboPort->setToolTip(QString());
        return;
    }
    bool ok = false;
    const int port = text.mid(3).toInt(&ok);
    // What the system says the port is (Windows: "USB-SERIAL CH340 (1A86:7523)"), else its device.
    const std::string dev = (ok && m_env.io) ? PortDescription(*m_env.io, port) : std::string();
    ui->ComboPort->setToolTip(dev.empty() ? text : text + u(" → ") + QString::fromStdString(dev));
}

// ---------------------------------------------------------------------------
// Port buttons

void frmMain::cmdOpenPort_Click() {
    if (!m_oComm) return;
    m_live->stop();
    const QString portText = ui->ComboPort->currentText();
    if (portText.isEmpty()) return;
    const int port = portText.mid(3).toInt();
    const int rate = ui->Combt->currentText().toInt();
    m_requests->reset();
    m_oComm->OpenComm(port, rate);
    SetButtonState();
    if (SettingsUsable()) writeStoredPort(m_settingsFile, ui->ComboPort->currentIndex(), ui->Combt->currentIndex());
    ui->Command1->setEnabled(false);
    UpdateActions();
}

void frmMain::cmdClosePort_Click() {
    if (!m_oComm) return;
    m_live->stop(Tq38::tr("串口已关闭"));
    m_requests->reset();
    m_oComm->CloseComm();
    SetButtonState();
    ui->Command1->setEnabled(true);
    UpdateActions();
}

// ---------------------------------------------------------------------------
// The device baud list's guard, event filter and messages

void frmMain::bt_Guard() {
    if (ui->bt->currentIndex() == 8) ui->bt->setCurrentIndex(5);
}

bool frmMain::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui->bt && event->type() == QEvent::FocusOut) bt_Guard();
    auto* w = qobject_cast<QWidget*>(watched);
    if (event->type() == QEvent::Wheel && (w == ui->ComboPort || w == ui->Combt || w == ui->bt) && !w->hasFocus()) {
        event->ignore();   // a closed list without the focus keeps its selection;
        return true;       // the wheel goes on to the frame and the window
    }
    if (event->type() == QEvent::ToolTip && w && w->toolTip().isEmpty() &&
        qobject_cast<QGroupBox*>(w->parentWidget())) {
        QToolTip::hideText();   // not the frame's tooltip over a control inside it
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void frmMain::showMessage(const QString& text, const QString& title, bool informationIcon) {
    if (m_env.messages) m_env.messages->show(this, text, title, informationIcon);
}

// ---------------------------------------------------------------------------
// Command path

void frmMain::SendFixed(Command c) {
    const CommandSet::CommandEntry& e = CommandSet::Entry(c);
    Request(e.replyKind, e.requestText);
}

void frmMain::SendCommand(const std::string& text) {
    if (m_requests->portOpen()) {
        RequestQueue::Request r = m_requests->current();
        r.frame = FrameCodec::GetFrameForHexString(text);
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
    m_requests->request({kind, FrameCodec::GetFrameForHexString(text), RequestQueue::Origin::Operator, 0});
}

void frmMain::LogSent(const RequestQueue::Request& r, const ByteArray& frame, int written) {
    if (!m_AllowMonitor || r.origin != RequestQueue::Origin::Operator) return;
    const QString failure = writeFailure(written, frame.size());
    const QString hex = QString::fromStdString(FrameCodec::GetHEXString(frame));
    AppendMonitor(failure.isEmpty() ? Tq38::tr("发送: \r\n") + hex
                                    : Tq38::tr("发送失败: \r\n") + hex + u(" (") + failure + QLatin1Char(')'));
}

void frmMain::Command20_Click() {
    ui->fhGPRSaddr->setText(QStringLiteral(" "));
    SendFixed(Command::ReadStationAddress);
}

void frmMain::Command21_Click() {
    // The module holds a 16-bit address: anything but a whole number from 0
    // to 65535 (spaces around it allowed) is refused, nothing is sent and the
    // reply kind stays (an answer may still be awaited).
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    const QString text = ui->fhGPRSaddr->text().trimmed();
    QString significant = text;
    while (significant.size() > 1 && significant.startsWith(QLatin1Char('0'))) significant.remove(0, 1);
    const bool valid = digits.match(text).hasMatch() && significant.size() <= 5 && significant.toInt() <= 65535;
    if (!valid) {
        showMessage(Tq38::tr("站地址必须是0到65535之间的整数"), QString(), true);
        return;
    }
    Request(CommandSet::LogOnly, CommandSet::SetStationAddressText(significant.toInt()));
}

void frmMain::Command6_Click() {
    const int i = ui->bt->currentIndex();
    if (i < 0) {
        showMessage(Tq38::tr("请先选择\r\n"), QString(), false);
        return;
    }
    Request(CommandSet::LogOnly, CommandSet::SetDeviceBaudText(i));
}

namespace {

// The line after an exception reply, in the window's language: the code's
// Chinese name, or in English its meaning, both from the module's table.
QString exceptionLine(int function, int code) {
    const auto hex = [](int v) { return QStringLiteral("%1").arg(v, 2, 16, QLatin1Char('0')).toUpper(); };
    const char* source = QT_TRANSLATE_NOOP("Tq38", "异常应答: 功能码 %1, 异常码 %2");
    const QString pattern = Tq38::tr(source);
    QString line = pattern.arg(hex(function), hex(code));
    const char* name = ReplyRules::ExceptionName(code);
    if (!name) return line;
    // A translated line takes the code's English meaning; the names are Chinese.
    const bool translated = pattern != QString::fromUtf8(source);
    return line + QStringLiteral(" (") +
           (translated ? QString::fromStdString(ReplyRules::ExceptionMeaning(code)) : QString::fromUtf8(name)) +
           QLatin1Char(')');
}

}   // namespace

void frmMain::ProcessReply(const RequestQueue::Request& r, const ReplyView::Result& reply) {
    if (!reply.logged() || r.origin != RequestQueue::Origin::Operator) return;
    for (std::size_t i = 0; i < reply.inputFill.size(); ++i)
        if (reply.inputFill[i]) IN[i]->setFillColor(*reply.inputFill[i]);
    for (std::size_t i = 0; i < reply.relayFill.size(); ++i)
        if (reply.relayFill[i]) RY[i]->setFillColor(*reply.relayFill[i]);
    if (reply.stationAddress) ui->fhGPRSaddr->setText(QString::number(*reply.stationAddress));
    if (reply.deviceBaudCode && *reply.deviceBaudCode < ui->bt->count()) ui->bt->setCurrentIndex(*reply.deviceBaudCode);

    if (m_AllowMonitor) {
        LogReceived(reply.frame);
        if (reply.exceptionCode >= 0)
            AppendMonitor(exceptionLine(reply.exceptionFunction, reply.exceptionCode));
        else if (!reply.note.empty())
            AppendMonitor(QString::fromStdString(reply.note));
    }
}

void frmMain::LogReceived(const ByteArray& bytes) {
    if (m_AllowMonitor) AppendMonitor(Tq38::tr("接收: \r\n") + QString::fromStdString(FrameCodec::GetHEXString(bytes)));
}

// ---------------------------------------------------------------------------
// The monitor box

MonitorBox* frmMain::monitor() const { return ui->txtMonitor; }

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
    const QString entry = QStringLiteral("COM%1").arg(port);
    for (int i = 0; i < ui->ComboPort->count(); ++i) {
        if (ui->ComboPort->itemText(i) == entry) {
            ui->ComboPort->setCurrentIndex(i);
            break;
        }
    }
    for (int i = 0; i < ui->Combt->count(); ++i) {
        bool ok = false;
        if (ui->Combt->itemText(i).toInt(&ok) == rate && ok) {
            ui->Combt->setCurrentIndex(i);
            break;
        }
    }
}

void frmMain::SearchFinished() {
    ui->Command1->setEnabled(true);
    UpdateActions();
}
