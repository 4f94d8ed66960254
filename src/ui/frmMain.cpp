#include "frmMain.h"

#include "Branding.h"
#include "CommandSet.h"
#include "FrameCodec.h"
#include "Global.h"
#include "MessageSink.h"
#include "ReplyRules.h"
#include "ReplyView.h"
#include "cAutoComm.h"
#include "cComm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSaveFile>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QStandardPaths>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolTip>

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

const QFont& windowFont() {
    static const QFont f = songFont(14.25);
    return f;
}
const QFont& font9() {
    static const QFont f = songFont(9);
    return f;
}
const QFont& font105() {
    static const QFont f = songFont(10.5);
    return f;
}

QString u(const char* utf8) { return QString::fromUtf8(utf8); }

QPushButton* makeButton(QWidget* parent, const char* name, const char* text, int x, int y, int w, int h,
                        const QFont& font) {
    auto* b = new QPushButton(u(text), parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setGeometry(x, y, w, h);
    b->setFont(font);
    return b;
}

QComboBox* makeBaudList(QWidget* parent, const char* name, int x, int y, int w, int h, const QFont& font) {
    auto* c = new QComboBox(parent);
    c->setObjectName(QString::fromLatin1(name));
    c->setGeometry(x, y, w, h);
    c->setFont(font);
    c->setEditable(false);
    for (const char* rate : CommandSet::DeviceBaudList()) c->addItem(QString::fromLatin1(rate));
    c->setMaxVisibleItems(12);
    c->setCurrentIndex(-1);
    c->setToolTip(u("不支持43000"));
    return c;
}

QGroupBox* makeFrame(QWidget* parent, const char* name, const char* caption, int x, int y, int w, int h,
                     const QFont& font) {
    auto* g = new QGroupBox(u(caption), parent);
    g->setObjectName(QString::fromLatin1(name));
    g->setGeometry(x, y, w, h);
    g->setFont(font);
    return g;
}

// The port list: looks again at the ports present each time it is opened.
class PortList : public QComboBox {
public:
    using QComboBox::QComboBox;
    std::function<void()> beforePopup;
    void showPopup() override {
        if (beforePopup) beforePopup();
        QComboBox::showPopup();
    }
};

// Why a write did not put out the whole frame, in the operator's words; empty
// when it did. written: what cComm::SendData returned.
QString writeFailure(int written, std::size_t length) {
    if (written >= 0 && static_cast<std::size_t>(written) >= length) return QString();
    if (written >= 0) return u("只写出 %1 字节").arg(written);
    switch (written) {
    case SIO_HANGUP:
    case SIO_NODEVICE:
    case SIO_NOTOPEN:
    case SIO_BADPORT: return u("设备已断开");
    case SIO_TIMEOUT: return u("写超时");
    default: return u("写入出错");
    }
}

// Whole decimal number, optionally signed, spaces around it allowed.
bool isWholeNumber(const QString& text) {
    static const QRegularExpression re(QStringLiteral("^\\s*[+-]?[0-9]+\\s*$"));
    return re.match(text).hasMatch();
}

// A stored list position. missing: the text is absent or not a whole number;
// otherwise *value holds it, or INT64_MIN/INT64_MAX-like extremes when it does
// not fit (out of range for every list).
bool readStoredIndex(const QSettings& s, const QString& key, long long& value) {
    const QVariant v = s.value(key);
    if (!v.isValid()) return false;
    const QString text = v.toString();
    if (!isWholeNumber(text)) return false;
    bool ok = false;
    value = text.trimmed().toLongLong(&ok);
    if (!ok) value = text.trimmed().startsWith(QLatin1Char('-')) ? -1 : (1LL << 62);
    return true;
}

}   // namespace

// ---------------------------------------------------------------------------
// Environment and settings location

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

static QString executableBaseName() {
    QString base = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    if (base.isEmpty()) base = QCoreApplication::applicationName();
    if (base.isEmpty()) base = QStringLiteral("tq38tool");
    return base;
}

QString defaultSettingsFile() {
#ifdef Q_OS_WIN
    return QString();
#else
    QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (dir.isEmpty()) dir = QDir::homePath() + QStringLiteral("/.config");
    return dir + QLatin1Char('/') + executableBaseName() + QStringLiteral(".conf");
#endif
}

// The per-user store: the file given, else the platform's own place.
static std::unique_ptr<QSettings> openSettings(const QString& file) {
    if (!file.isEmpty()) return std::make_unique<QSettings>(file, QSettings::IniFormat);
    const QString base = executableBaseName();
#ifdef Q_OS_WIN
    // The user's registry: HKEY_CURRENT_USER\Software\<program>, section and key below it.
    return std::make_unique<QSettings>(QStringLiteral("HKEY_CURRENT_USER\\Software\\") + base,
                                       QSettings::NativeFormat);
#else
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, base, QString());
#endif
}

// ---------------------------------------------------------------------------
// Indicator

Indicator::Indicator(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setFocusPolicy(Qt::NoFocus);
}

QColor Indicator::colorOf(int bgr) { return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF); }

void Indicator::setFillColor(int bgr) {
    bgr &= 0xFFFFFF;
    if (bgr == m_bgr) return;
    m_bgr = bgr;
    update();
}

void Indicator::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(palette().color(QPalette::Window), 1));
    p.setBrush(colorOf(m_bgr));
    p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

// ---------------------------------------------------------------------------
// Construction and layout

frmMain::frmMain(const MainWindowEnv& env, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      m_env(env) {
    m_settingsFile = env.settingsFile.isEmpty() ? defaultSettingsFile() : env.settingsFile;

    // The reply timer's tick is bound here, first, so that during a search it
    // reaches this window before the detector.
    m_timerPCComm = m_env.timers->createTimer();
    m_timerPCComm->setInterval(0);
    m_timerPCComm->setEnabled(false);
    m_Timer1 = m_env.timers->createTimer();
    m_Timer1->setEnabled(false);
    m_Timer1->setInterval(300);
    connect(m_Timer1.get(), &Timer::tick, this, &frmMain::Timer1_Tick);
    m_lineTimer = m_env.timers->createTimer();
    m_lineTimer->setEnabled(false);
    m_lineTimer->setInterval(cComm::kPollIntervalMs);
    connect(m_lineTimer.get(), &Timer::tick, this, &frmMain::LineTimer_Tick);

    buildLayout();
}

frmMain::~frmMain() {
    if (m_loaded && !m_unloaded) Form_Unload();
    // A detector released by a search that ended may still await its deferred delete.
    if (m_oAC) delete m_oAC.data();
}

void frmMain::buildLayout() {
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(u("TQ38 调试软件 ") + makerHostUpper() + QLatin1Char(' ') + QString::fromLatin1(kVersion));
    setFixedSize(504, 565);
    setFont(windowFont());
    // The window icon is the application's (set by the program at start).
    if (!QApplication::windowIcon().isNull()) setWindowIcon(QApplication::windowIcon());

    // The monitor comes first: first in the tab order, and beneath "CLR".
    txtMonitor = new QPlainTextEdit(this);
    txtMonitor->setObjectName(QStringLiteral("txtMonitor"));
    txtMonitor->setGeometry(16, 448, 470, 107);
    txtMonitor->setFont(font9());
    txtMonitor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    txtMonitor->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    txtMonitor->setMaximumBlockCount(0);
    txtMonitor->setPlainText(u("本软件不支持43000波特率\n自动查找功能只能接一个设备\n"));

    Command23 = makeButton(this, "Command23", "CLR", 416, 456, 55, 22, windowFont());
    Command23->raise();
    connect(Command23, &QPushButton::clicked, this, &frmMain::Command23_Click);

    Label5 = new QLabel(u("TQ38调试软件"), this);
    Label5->setObjectName(QStringLiteral("Label5"));
    Label5->setGeometry(15, 8, 472, 41);
    Label5->setFont(songFont(27.75, true));
    Label5->setAlignment(Qt::AlignCenter);
    {
        QPalette pal = Label5->palette();
        pal.setColor(QPalette::WindowText, Indicator::colorOf(0xFF0000));
        Label5->setPalette(pal);
    }

    // Port group.
    Frame1 = makeFrame(this, "Frame1", "通迅口", 16, 56, 262, 73, font9());
    auto* portList = new PortList(Frame1);
    portList->beforePopup = [this] { RefreshPortList(); };
    ComboPort = portList;
    ComboPort->setObjectName(QStringLiteral("ComboPort"));
    ComboPort->setGeometry(8, 16, 65, 20);
    ComboPort->setFont(font9());
    ComboPort->setEditable(false);
    connect(ComboPort, &QComboBox::currentIndexChanged, this, &frmMain::UpdatePortTooltip);
    Combt = makeBaudList(Frame1, "Combt", 80, 16, 81, 22, font105());
    cmdClosePort = makeButton(Frame1, "cmdClosePort", "关闭", 32, 40, 37, 23, font9());
    cmdOpenPort = makeButton(Frame1, "cmdOpenPort", "打开", 96, 39, 39, 23, font9());
    Command1 = makeButton(Frame1, "Command1", "自动查找", 165, 15, 89, 49, windowFont());
    Command1->setToolTip(u("请先关闭串口"));
    connect(cmdOpenPort, &QPushButton::clicked, this, &frmMain::cmdOpenPort_Click);
    connect(cmdClosePort, &QPushButton::clicked, this, &frmMain::cmdClosePort_Click);
    connect(Command1, &QPushButton::clicked, this, &frmMain::Command1_Click);

    // Input group.
    Frame3 = makeFrame(this, "Frame3", "IO输入", 18, 144, 105, 174, font105());
    struct InputRow {
        const char* name;
        int x, y;
        Command cmd;
    };
    const InputRow inputs[4] = {{"Command8", 7, 21, Command::ReadInput1},
                                {"Command9", 6, 51, Command::ReadInput2},
                                {"Command10", 6, 81, Command::ReadInput3},
                                {"Command11", 6, 111, Command::ReadInput4}};
    for (int i = 0; i < 4; ++i) {
        QPushButton* b = makeButton(Frame3, inputs[i].name, "读取", inputs[i].x, inputs[i].y, 57, 25, windowFont());
        const Command c = inputs[i].cmd;
        connect(b, &QPushButton::clicked, this, [this, c] { SendFixed(c); });
        IN[i] = new Indicator(Frame3);
        IN[i]->setObjectName(QStringLiteral("IN%1").arg(i + 1));
        IN[i]->setGeometry(72, 16 + 32 * i, 25, 25);
    }
    {
        QPushButton* b = makeButton(Frame3, "Command12", "读取所有", 8, 144, 87, 25, font105());
        connect(b, &QPushButton::clicked, this, [this] { SendFixed(Command::ReadAllInputs); });
    }

    // Relay group.
    Frame2 = makeFrame(this, "Frame2", "继电器设置", 232, 144, 257, 254, font105());
    Frame2->setToolTip(QStringLiteral("(-12.8-12.7)"));
    struct RelayButton {
        const char* name;
        const char* text;
        int x, y, w;
        Command cmd;
    };
    const RelayButton relayButtons[] = {
        {"Command3", "打开1", 8, 24, 65, Command::Relay1On},
        {"Command2", "关闭1", 80, 24, 65, Command::Relay1Off},
        {"Command28", "读取1", 152, 24, 65, Command::ReadRelay1},
        {"Command13", "打开2", 9, 56, 64, Command::Relay2On},
        {"Command14", "关闭2", 81, 54, 64, Command::Relay2Off},
        {"Command29", "读取2", 152, 56, 65, Command::ReadRelay2},
        {"Command15", "打开3", 8, 88, 65, Command::Relay3On},
        {"Command16", "关闭3", 80, 88, 65, Command::Relay3Off},
        {"Command30", "读取3", 152, 88, 65, Command::ReadRelay3},
        {"Command17", "打开4", 9, 120, 64, Command::Relay4On},
        {"Command18", "关闭4", 81, 120, 64, Command::Relay4Off},
        {"Command31", "读取4", 152, 120, 65, Command::ReadRelay4},
        {"Command25", "打开5", 8, 152, 65, Command::Relay5On},
        {"Command24", "关闭5", 80, 152, 65, Command::Relay5Off},
        {"Command32", "读取5", 152, 152, 65, Command::ReadRelay5},
        {"Command27", "打开6", 8, 184, 65, Command::Relay6On},
        {"Command26", "关闭6", 80, 184, 65, Command::Relay6Off},
        {"Command33", "读取6", 152, 184, 65, Command::ReadRelay6},
    };
    for (const RelayButton& r : relayButtons) {
        QPushButton* b = makeButton(Frame2, r.name, r.text, r.x, r.y, r.w, 25, windowFont());
        const Command c = r.cmd;
        connect(b, &QPushButton::clicked, this, [this, c] { SendFixed(c); });
    }
    for (int i = 0; i < 6; ++i) {
        RY[i] = new Indicator(Frame2);
        RY[i]->setObjectName(QStringLiteral("RY%1").arg(i + 1));
        RY[i]->setGeometry(224, 24 + 32 * i, 25, 25);
    }
    {
        QPushButton* on = makeButton(Frame2, "Command19", "开所有", 8, 216, 90, 25, font105());
        QPushButton* off = makeButton(Frame2, "Command22", "关所有", 108, 216, 93, 25, font105());
        connect(on, &QPushButton::clicked, this, [this] { SendFixed(Command::AllRelaysOn); });
        connect(off, &QPushButton::clicked, this, [this] { SendFixed(Command::AllRelaysOff); });
    }

    // Station address group.
    Frame5 = makeFrame(this, "Frame5", "站地址设置", 18, 321, 209, 57, font105());
    Command21 = makeButton(Frame5, "Command21", "设置", 8, 24, 57, 25, windowFont());
    fhGPRSaddr = new QLineEdit(QStringLiteral("1"), Frame5);
    fhGPRSaddr->setObjectName(QStringLiteral("fhGPRSaddr"));
    fhGPRSaddr->setGeometry(72, 24, 57, 25);
    fhGPRSaddr->setFont(windowFont());
    fhGPRSaddr->setAlignment(Qt::AlignCenter);
    Command20 = makeButton(Frame5, "Command20", "读取", 144, 24, 57, 25, windowFont());
    connect(Command21, &QPushButton::clicked, this, &frmMain::Command21_Click);
    connect(Command20, &QPushButton::clicked, this, &frmMain::Command20_Click);

    // Device baud group.
    Frame7 = makeFrame(this, "Frame7", "波特率", 16, 384, 209, 57, font105());
    Command6 = makeButton(Frame7, "Command6", "设置", 8, 24, 49, 25, windowFont());
    bt = makeBaudList(Frame7, "bt", 64, 24, 81, 22, font105());
    QPushButton* Command7 = makeButton(Frame7, "Command7", "读取", 152, 24, 49, 25, windowFont());
    connect(Command6, &QPushButton::clicked, this, &frmMain::Command6_Click);
    connect(Command7, &QPushButton::clicked, this, [this] { SendFixed(Command::ReadDeviceBaud); });

    // The guard of bt runs on every selection, every text change and on
    // validation when the list loses the focus.
    connect(bt, &QComboBox::currentIndexChanged, this, &frmMain::bt_Guard);
    connect(bt, &QComboBox::currentTextChanged, this, &frmMain::bt_Guard);
    bt->installEventFilter(this);

    // The wheel changes a list only while it has the focus (eventFilter).
    for (QComboBox* list : {ComboPort, Combt, bt}) {
        list->setFocusPolicy(Qt::StrongFocus);
        list->installEventFilter(this);
    }
    // A frame's tooltip belongs to the frame: the controls inside it show
    // their own or none (eventFilter).
    for (QGroupBox* frame : {Frame1, Frame2, Frame3, Frame5, Frame7})
        for (QWidget* child : frame->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            child->installEventFilter(this);

    txtMonitor->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(txtMonitor, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        std::unique_ptr<QMenu> menu(createMonitorMenu(pos));
        menu->exec(txtMonitor->viewport()->mapToGlobal(pos));
    });

    txtMonitor->setFocus(Qt::OtherFocusReason);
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
    if (first) txtMonitor->setFocus(Qt::OtherFocusReason);
}

void frmMain::Form_Load() {
    if (m_loaded) return;
    m_loaded = true;

    m_AllowMonitor = true;
    m_oComm = std::make_unique<cComm>(*m_env.io, *m_env.ticks);
    connect(m_oComm.get(), &cComm::OnComm, this, &frmMain::oComm_OnComm);
    m_oComm->InitObject(*m_timerPCComm);
    SetButtonState();

    std::vector<std::int32_t> list;
    const std::int32_t n = m_oComm->GetComPortList(list);
    std::unique_ptr<QSettings> settings;
    if (SettingsUsable()) {
        settings = openSettings(m_settingsFile);
        settings->beginGroup(QStringLiteral("Config"));
    }
    if (n <= 0) {
        showMessage(u("未发现串口!"), u("警告"), true);
    } else {
        ComboPort->blockSignals(true);
        ComboPort->clear();
        for (std::int32_t i = 0; i < n && i < static_cast<std::int32_t>(list.size()); ++i)
            ComboPort->addItem(QStringLiteral("COM%1").arg(list[i]));
        ComboPort->setCurrentIndex(-1);
        ComboPort->blockSignals(false);
        long long s = 0;
        if (!settings || !readStoredIndex(*settings, QStringLiteral("ComPort"), s)) s = 0;
        if (s >= 0 && s < ComboPort->count()) ComboPort->setCurrentIndex(static_cast<int>(s));
        else ComboPort->setCurrentIndex(-1);
        UpdatePortTooltip();
    }
    long long b = 0;
    if (!settings || !readStoredIndex(*settings, QStringLiteral("Baudrate"), b) || b < 0 || b >= Combt->count()) b = 0;
    Combt->setCurrentIndex(static_cast<int>(b));
}

// The settings file is read and written only when it is a regular file or not
// there yet: opening a FIFO would block the window, and a device may deliver
// without end. Anything else is left alone, with a line in the monitor.
bool frmMain::SettingsUsable() {
    if (m_settingsFile.isEmpty()) return true;   // the platform's own store
    const QFileInfo info(m_settingsFile);
    if (!info.exists() || info.isFile()) return true;
    AppendMonitor(u("设置文件不是普通文件, 已忽略: ") + QDir::toNativeSeparators(m_settingsFile));
    return false;
}

void frmMain::Form_Unload() {
    if (!m_loaded || m_unloaded) return;
    m_unloaded = true;
    ResetLine();
    if (m_oComm) m_oComm->CloseComm();
    ReleaseAC();
    m_oComm.reset();
}

void frmMain::closeEvent(QCloseEvent* e) {
    Form_Unload();
    e->accept();
}

void frmMain::SetButtonState() {
    const bool open = m_oComm && m_oComm->PortOpen();
    ComboPort->setEnabled(!open);
    cmdOpenPort->setEnabled(!open);
    cmdClosePort->setEnabled(open);
}

// While the port is closed and no search runs, the list is made again from
// the ports present now; the selected port stays selected while its device
// is still there.
void frmMain::RefreshPortList() {
    if (!m_oComm || m_oComm->PortOpen() || m_oAC || !m_env.io) return;
    auto deviceOf = [this](const QString& entry) {
        bool ok = false;
        const int port = entry.mid(3).toInt(&ok);
        return ok ? m_env.io->deviceName(port) : std::string();
    };
    const QString selected = ComboPort->currentText();
    const std::string selectedDevice = selected.isEmpty() ? std::string() : deviceOf(selected);

    m_env.io->refresh();
    std::vector<std::int32_t> list;
    const std::int32_t n = m_oComm->GetComPortList(list);
    ComboPort->blockSignals(true);
    ComboPort->clear();
    int keep = -1;
    for (std::int32_t i = 0; i < n && i < static_cast<std::int32_t>(list.size()); ++i) {
        const QString entry = QStringLiteral("COM%1").arg(list[i]);
        ComboPort->addItem(entry);
        if (!selected.isEmpty() && (selectedDevice.empty() ? entry == selected : deviceOf(entry) == selectedDevice))
            keep = static_cast<int>(i);
    }
    ComboPort->setCurrentIndex(keep);
    ComboPort->blockSignals(false);
    UpdatePortTooltip();
}

void frmMain::UpdatePortTooltip() {
    const QString text = ComboPort->currentText();
    if (text.isEmpty()) {
        ComboPort->setToolTip(QString());
        return;
    }
    bool ok = false;
    const int port = text.mid(3).toInt(&ok);
    const std::string dev = (ok && m_env.io) ? m_env.io->deviceName(port) : std::string();
    ComboPort->setToolTip(dev.empty() ? text : text + u(" → ") + QString::fromStdString(dev));
}

// ---------------------------------------------------------------------------
// Port buttons

void frmMain::cmdOpenPort_Click() {
    if (!m_oComm) return;
    const QString portText = ComboPort->currentText();
    if (portText.isEmpty()) return;
    const int port = portText.mid(3).toInt();
    const int rate = Combt->currentText().toInt();
    ResetLine();
    m_oComm->OpenComm(port, rate);
    SetButtonState();
    if (SettingsUsable()) {
        auto settings = openSettings(m_settingsFile);
        settings->beginGroup(QStringLiteral("Config"));
        settings->setValue(QStringLiteral("ComPort"), QString::number(ComboPort->currentIndex()));
        settings->setValue(QStringLiteral("Baudrate"), QString::number(Combt->currentIndex()));
        settings->endGroup();
        settings->sync();
    }
    Command1->setEnabled(false);
}

void frmMain::cmdClosePort_Click() {
    if (!m_oComm) return;
    ResetLine();
    m_oComm->CloseComm();
    SetButtonState();
    Command1->setEnabled(true);
}

// ---------------------------------------------------------------------------
// Monitor

void frmMain::AppendMonitor(const QString& line) {
    // CR LF ends a paragraph of the box; monitorText() turns them back.
    QString piece = line;
    piece.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    piece += QLatin1Char('\n');
    // The trace cannot be taken back: the insertion is kept off the undo
    // history, which starts afresh after it (typed text can still be undone).
    QTextDocument* doc = txtMonitor->document();
    doc->setUndoRedoEnabled(false);
    QTextCursor c(doc);
    c.movePosition(QTextCursor::End);
    c.insertText(piece);
    doc->setUndoRedoEnabled(true);
    c.movePosition(QTextCursor::End);
    txtMonitor->setTextCursor(c);
    txtMonitor->ensureCursorVisible();
    QScrollBar* sb = txtMonitor->verticalScrollBar();
    sb->setValue(sb->maximum());
}

QString frmMain::monitorText() const {
    QString t = txtMonitor->toPlainText();
    t.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return t;
}

QMenu* frmMain::createMonitorMenu(const QPoint& pos) {
    QMenu* menu = txtMonitor->createStandardContextMenu(pos);
    menu->addSeparator();
    QAction* save = menu->addAction(u("保存..."));
    save->setObjectName(QStringLiteral("saveMonitor"));
    connect(save, &QAction::triggered, this, &frmMain::SaveMonitor_Click);
    return menu;
}

void frmMain::SaveMonitor_Click() {
    const QString path =
        m_env.pickSaveFile
            ? m_env.pickSaveFile(this)
            : QFileDialog::getSaveFileName(this, u("保存"), QDir::home().filePath(QStringLiteral("tq38_monitor.txt")),
                                           u("文本文件 (*.txt);;所有文件 (*)"));
    if (!path.isEmpty()) SaveMonitor(path);
}

bool frmMain::SaveMonitor(const QString& path) {
    // Written aside and renamed into place: a failed save leaves the file as it
    // was. The write only fills QSaveFile's buffer, and its commit renames even
    // when writing the buffer out failed (a full disk): the flush is checked
    // first, and a file not committed is discarded.
    const QByteArray bytes = monitorText().toUtf8();
    QSaveFile f(path);
    if (f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.flush() && f.commit()) return true;
    showMessage(u("无法保存文件:\r\n") + QDir::toNativeSeparators(path), QString(), true);
    return false;
}

void frmMain::Command23_Click() {
    txtMonitor->setPlainText(QStringLiteral(" "));
    QTextCursor c = txtMonitor->textCursor();
    c.movePosition(QTextCursor::End);
    txtMonitor->setTextCursor(c);
}

void frmMain::bt_Guard() {
    if (bt->currentIndex() == 8) bt->setCurrentIndex(5);
}

bool frmMain::eventFilter(QObject* watched, QEvent* event) {
    if (watched == bt && event->type() == QEvent::FocusOut) bt_Guard();
    auto* w = qobject_cast<QWidget*>(watched);
    if (event->type() == QEvent::Wheel && (w == ComboPort || w == Combt || w == bt) && !w->hasFocus()) {
        event->ignore();   // a closed list without the focus keeps its selection;
        return true;       // the wheel goes on to the frame and the window
    }
    if (event->type() == QEvent::ToolTip && w && w->toolTip().isEmpty() &&
        qobject_cast<QGroupBox*>(w->parentWidget())) {
        QToolTip::hideText();   // not the frame's tooltip over a control inside it
        return true;
    }
    return QWidget::eventFilter(watched, event);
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
    ByteArray frame;
    try {
        frame = FrameCodec::GetFrameForHexString(text);
    } catch (const FrameCodec::HexTextError&) {
        return;   // never happens for the module's own texts
    }
    if (m_oComm && m_oComm->PortOpen()) {
        m_LastSent = frame;   // an echoing adapter hands it back ahead of the reply
        const int written = m_oComm->SendData(frame);
        // An answer is awaited for whatever went out, even part of the frame.
        m_awaiting = written > 0;
        m_awaitSince = m_env.ticks->tickCount();
        UpdateLineTimer();
        const QString failure = writeFailure(written, frame.size());
        const QString hex = QString::fromStdString(FrameCodec::GetHEXString(frame));
        if (m_AllowMonitor)
            AppendMonitor(failure.isEmpty() ? u("发送: \r\n") + hex
                                            : u("发送失败: \r\n") + hex + u(" (") + failure + QLatin1Char(')'));
    } else {
        showMessage(u("串口未打开!"), QString(), true);
    }
}

void frmMain::Command20_Click() {
    fhGPRSaddr->setText(QStringLiteral(" "));
    SendFixed(Command::ReadStationAddress);
}

void frmMain::Command21_Click() {
    // The module holds a 16-bit address: anything but a whole number from 0
    // to 65535 (spaces around it allowed) is refused, nothing is sent and the
    // reply kind stays (an answer may still be awaited).
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    const QString text = fhGPRSaddr->text().trimmed();
    QString significant = text;
    while (significant.size() > 1 && significant.startsWith(QLatin1Char('0'))) significant.remove(0, 1);
    const bool valid = digits.match(text).hasMatch() && significant.size() <= 5 && significant.toInt() <= 65535;
    if (!valid) {
        showMessage(u("站地址必须是0到65535之间的整数"), QString(), true);
        return;
    }
    Request(CommandSet::LogOnly, CommandSet::SetStationAddressText(significant.toInt()));
}

void frmMain::Command6_Click() {
    const int i = bt->currentIndex();
    if (i < 0) {
        showMessage(u("请先选择\r\n"), QString(), false);
        return;
    }
    Request(CommandSet::LogOnly, CommandSet::SetDeviceBaudText(i));
}

void frmMain::oComm_OnComm() {
    if (m_PendingKind == CommandSet::Detecting) return;
    if (Quieting()) {
        DropReceived();
        return;
    }
    m_Timer1->restart();
}

void frmMain::Timer1_Tick() {
    m_Timer1->setEnabled(false);
    if (m_PendingKind != CommandSet::Detecting) ProcessReply();
}

void frmMain::ProcessReply() {
    if (m_PendingKind == CommandSet::Detecting || !m_oComm) return;
    if (Quieting()) {
        DropReceived();
        return;
    }
    m_LastReply = m_oComm->GetData();
    const ReplyView::Result r = ReplyView::Decode(m_PendingKind, m_LastReply, m_LastSent);
    if (m_awaiting) {
        // Only the module's own answer ends the exchange in step: after bytes
        // that fail the CRC test or only the adapter's echo, its answer may
        // still be on its way.
        using ReplyView::Outcome;
        EndExchange(r.outcome != Outcome::Dropped && r.outcome != Outcome::EchoOnly);
    }
    if (!r.logged()) {
        SendNextRequest();
        return;
    }

    for (std::size_t i = 0; i < r.inputFill.size(); ++i)
        if (r.inputFill[i]) IN[i]->setFillColor(*r.inputFill[i]);
    for (std::size_t i = 0; i < r.relayFill.size(); ++i)
        if (r.relayFill[i]) RY[i]->setFillColor(*r.relayFill[i]);
    if (r.stationAddress) fhGPRSaddr->setText(QString::number(*r.stationAddress));
    if (r.deviceBaudCode && *r.deviceBaudCode < bt->count()) bt->setCurrentIndex(*r.deviceBaudCode);

    if (m_AllowMonitor) {
        LogReceived(r.frame);
        if (!r.note.empty()) AppendMonitor(QString::fromStdString(r.note));
    }
    SendNextRequest();
}

void frmMain::LogReceived(const ByteArray& bytes) {
    if (m_AllowMonitor) AppendMonitor(u("接收: \r\n") + QString::fromStdString(FrameCodec::GetHEXString(bytes)));
}

// ---------------------------------------------------------------------------
// One request at a time
//
// Modbus RTU answers carry no transaction number: an answer that comes after
// the next request has gone out is taken for that request's answer. So a
// request goes out only when no answer is awaited and no reply is being
// collected, and after an exchange that ended without its answer only once
// the line has been quiet.

int frmMain::AnswerWaitMs() const {
    int rate = m_oComm ? Global::GetBaudRateOfCode(m_oComm->PortSetting().BaudCode) : 0;
    if (rate <= 0) rate = 9600;
    // A request of eight bytes and an answer of at most eight, ten bits a byte.
    return 16 * 10 * 1000 / rate + kAnswerAllowanceMs;
}

void frmMain::Request(ReplyKind kind, const std::string& text) {
    if (!m_oComm || !m_oComm->PortOpen()) {
        m_PendingKind = kind;
        SendCommand(text);   // says that the port is not open
        return;
    }
    m_queue.push_back({kind, text});
    SendNextRequest();
}

bool frmMain::Quieting() const { return m_suspect && !m_awaiting && !m_queue.empty(); }

void frmMain::EndExchange(bool answered) {
    m_awaiting = false;
    m_suspect = !answered;
    if (m_suspect) m_suspectSince = m_env.ticks->tickCount();
    m_quieting = false;
}

void frmMain::SendNextRequest() {
    if (m_awaiting || m_queue.empty() || !m_oComm) {
        UpdateLineTimer();
        return;
    }
    const std::uint32_t now = m_env.ticks->tickCount();
    // Bytes nobody asked for on the line (after a search they stay for the
    // next reply, as ever): the request waits until it has been quiet.
    if (!m_suspect && m_PendingKind != CommandSet::Detecting && (m_oComm->DataLen() > 0 || m_Timer1->isEnabled())) {
        m_suspect = true;
        m_suspectSince = now;
    }
    if (m_suspect) {
        if (!m_quieting) {
            m_quieting = true;
            m_quietSince = now;
        }
        const std::uint32_t wait = static_cast<std::uint32_t>(AnswerWaitMs());
        const bool quiet =
            now - m_suspectSince >= wait && now - m_oComm->LastRecvTick() >= wait && m_oComm->DataLen() == 0;
        if (!quiet && now - m_quietSince < wait * kQuietBound) {
            UpdateLineTimer();
            return;
        }
        DropReceived();
        m_Timer1->setEnabled(false);
        m_suspect = false;
        m_quieting = false;
    }
    const QueuedRequest next = m_queue.front();
    m_queue.pop_front();
    m_PendingKind = next.kind;
    SendCommand(next.text);
    UpdateLineTimer();
}

void frmMain::LineTimer_Tick() {
    if (!m_oComm || !m_oComm->PortOpen()) {
        ResetLine();
        return;
    }
    if (m_awaiting) {
        const std::uint32_t elapsed = m_env.ticks->tickCount() - m_awaitSince;
        const std::uint32_t wait = static_cast<std::uint32_t>(AnswerWaitMs());
        const bool collecting = m_oComm->DataLen() > 0 || m_Timer1->isEnabled();
        // A reply being collected is waited for, but not for ever (a line that never falls quiet).
        if (elapsed < wait || (collecting && elapsed < wait * kQuietBound)) return;
        EndExchange(false);
    }
    SendNextRequest();
}

// What came while the line was to fall quiet: logged as received, not decoded.
void frmMain::DropReceived() {
    if (!m_oComm || m_oComm->DataLen() <= 0) return;
    LogReceived(m_oComm->GetData());
}

void frmMain::ResetLine() {
    m_queue.clear();
    m_awaiting = false;
    m_suspect = false;
    m_quieting = false;
    if (m_lineTimer) m_lineTimer->setEnabled(false);
}

void frmMain::UpdateLineTimer() { m_lineTimer->setEnabled(m_awaiting || !m_queue.empty()); }

// ---------------------------------------------------------------------------
// Automatic search

void frmMain::Command1_Click() {
    bt->setCurrentIndex(0);
    fhGPRSaddr->setText(QStringLiteral(" "));
    ByteArray probe;
    try {
        probe = FrameCodec::GetFrameForHexString(CommandSet::Entry(Command::Probe).requestText);
    } catch (const FrameCodec::HexTextError&) {
    }
    Command1->setEnabled(false);
    m_PendingKind = CommandSet::Detecting;

    ReleaseAC();
    if (!m_oComm) {   // unloaded: there is no port object to search with
        Command1->setEnabled(true);
        return;
    }
    cAutoComm* ac = new cAutoComm(m_env.pumpEvents);
    m_oAC = ac;
    connect(ac, &cAutoComm::StartDetect, this, &frmMain::oAC_StartDetect);
    connect(ac, &cAutoComm::EndDetect, this, &frmMain::oAC_EndDetect);
    connect(ac, &cAutoComm::RecvData, this,
            [this, ac, probe](ByteArray& outData, bool& isContinue) { oAC_RecvData(ac, probe, outData, isContinue); });
    connect(ac, &cAutoComm::AllOK, this, &frmMain::oAC_AllOK);

    ac->InitComm(*m_oComm, *m_Timer1, probe);
    if (m_oAC == ac) ac->StartAutoDetect();
}

// Drops the current detector: it stops listening for good, its events no
// longer reach this window, and it is deleted once control is back in the
// event loop (never inside one of its own events).
void frmMain::ReleaseAC() {
    cAutoComm* ac = m_oAC.data();
    m_oAC = nullptr;
    if (!ac) return;
    disconnect(ac, nullptr, this, nullptr);
    ac->release();
    ac->deleteLater();
}

void frmMain::oAC_StartDetect(int CurCommPort, int CurBaudrate) {
    AppendMonitor(u("开始检测: COM-") + QString::number(CurCommPort) + u(", 波特率 = ") + QString::number(CurBaudrate));
}

void frmMain::oAC_EndDetect(int CurCommPort, int CurBaudrate, bool isOK) {
    AppendMonitor(u("完成检测: COM-") + QString::number(CurCommPort) + u(", 波特率 = ") + QString::number(CurBaudrate) +
                  u(", ") + (isOK ? u("通讯正常") : u("通讯超时")));
}

void frmMain::oAC_RecvData(cAutoComm* ac, const ByteArray& probe, ByteArray& outData, bool& isContinue) {
    AppendMonitor(u("收到: \r\n    ") + QString::fromStdString(ac->GetHEXString(outData)));
    // Only the module's answer to the probe ends the search: the echo of an
    // RS-485 adapter, line noise or a stray byte moves it on.
    isContinue = !ReplyRules::IsProbeAnswer(outData, probe);
    if (isContinue) return;
    const QString entry = QStringLiteral("COM%1").arg(ac->ComPort());
    for (int i = 0; i < ComboPort->count(); ++i) {
        if (ComboPort->itemText(i) == entry) {
            ComboPort->setCurrentIndex(i);
            break;
        }
    }
    const int rate = ac->Baudrate();
    for (int i = 0; i < Combt->count(); ++i) {
        bool ok = false;
        if (Combt->itemText(i).toInt(&ok) == rate && ok) {
            Combt->setCurrentIndex(i);
            break;
        }
    }
}

void frmMain::oAC_AllOK() {
    AppendMonitor(u("检测完成!"));
    ReleaseAC();
    Command1->setEnabled(true);
}
