// The main window on simulated time: layout, monitor, port handling and
// settings, the command path and the search front-end.
#include "CommandSet.h"
#include "FakeClock.h"
#include "FakePortLayer.h"
#include "FrameCodec.h"
#include "Global.h"
#include "LayerModules.h"
#include "RecordingSink.h"
#include "TestUtil.h"
#include "frmMain.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QToolTip>
#include <QtTest>

#include <csignal>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// One window on a fake clock and an in-memory port layer.
struct Rig {
    // One clock serves the window as tick source and as timer source. Simulated time stands still
    // until a test advances it, so bytes fed and clicks made in between happen at the same
    // instant.
    FakeClock clock;
    FakePortLayer io;
    LayerModules modules{io, clock};   // nothing answers until a test places a module
    RecordingSink sink;
    QTemporaryDir dir;
    // Declared last because the window holds pointers to the members above. Being a unique_ptr, it
    // can also be replaced within a test, which is how a second program run is played.
    std::unique_ptr<frmMain> w;

    // The numbers are the ports that can be opened. The default leaves a hole at 2, so list
    // position and port number differ: index 1 is COM3, index 2 is COM4.
    explicit Rig(std::set<int> ports = {1, 3, 4}) { io.openable = std::move(ports); }
    ~Rig() {
        // The window goes first, while the clock, port layer and message sink it was given are
        // still alive.
        w.reset();
        // A search object dropped by the window is deleted through the event queue. Without this
        // delivery it could outlive the clock and the port layer it works with.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Lies in the rig's own temporary folder, so tests do not see each other's settings, while a
    // second window made by the same rig reads what the first one stored.
    QString settingsFile() const { return dir.filePath(QStringLiteral("tq38tool.conf")); }
    MainWindowEnv env() {
        MainWindowEnv e;
        e.io = &io;
        e.ticks = &clock;
        e.timers = &clock;
        e.pumpEvents = [this] { clock.pump(); };
        e.messages = &sink;
        e.settingsFile = settingsFile();
        return e;
    }
    // With load false the window is constructed but not loaded: no port object exists yet and the
    // ports have not been listed. Layout tests use that state. A second call replaces the window
    // made before.
    frmMain* make(bool load = true) {
        w = std::make_unique<frmMain>(env());
        if (load) w->Show();
        return w.get();
    }
    template <class T = QWidget> T* get(const char* name) const {
        T* c = w->findChild<T*>(QString::fromLatin1(name));
        // A misspelt name ends the whole test program here. QVERIFY cannot be used, as it returns
        // without a value and this method must return a pointer.
        if (!c) qFatal("no control %s", name);
        return c;
    }
    QPushButton* button(const char* name) const { return get<QPushButton>(name); }
    QComboBox* combo(const char* name) const { return get<QComboBox>(name); }
    Indicator* ind(const char* name) const { return get<Indicator>(name); }
    void click(const char* name) { button(name)->click(); }
    // Open a port through the window's own controls.
    void open(int index, int baudIndex) {
        // Both arguments are list positions, not a port number or a rate: open(1, 5) on the
        // default rig selects COM3 and 9600, then presses the button as an operator would.
        combo("ComboPort")->setCurrentIndex(index);
        combo("Combt")->setCurrentIndex(baudIndex);
        click("cmdOpenPort");
    }
    int openPort() const {
        // Gives the lowest open port, or 0 when none is open. The range matches the 100 port
        // numbers the window tries when it loads.
        for (int p = 1; p <= 100; ++p)
            if (io.isOpen(p)) return p;
        return 0;
    }
    // Has to run before make(), because the window reads its settings while loading. The file is
    // closed, and so flushed, when this method returns.
    void writeSettings(const QByteArray& raw) {
        QFile f(settingsFile());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(raw);
    }
    QString stored(const char* key) {
        // A new QSettings for each call reads what is in the file, not what a window holds in
        // memory. A missing key gives an empty string.
        QSettings s(settingsFile(), QSettings::IniFormat);
        return s.value(QStringLiteral("Config/") + QLatin1String(key)).toString();
    }
    // Runs simulated time until cond holds, or up to limitMs; true when it held.
    template <class F> bool runUntil(F cond, std::uint64_t limitMs) {
        // The limit counts from now, not from the start of the test. Time goes in steps of 10 ms,
        // so a condition is noticed up to one step after it came true.
        const std::uint64_t end = clock.now() + limitMs;
        while (!cond() && clock.now() < end) clock.advance(10);
        return cond();
    }
};

// Turns lamp colour, field text or list selection into one string, so a table can hold the
// expected values of different controls in one column. A lamp gives its colour in decimal:
// 0x404040 becomes "4210752". A control of another type, or none, gives "?".
QString indicatorValue(QWidget* c) {
    if (auto* i = qobject_cast<Indicator*>(c)) return QString::number(i->fillColor());
    if (auto* e = qobject_cast<QLineEdit*>(c)) return e->text();
    if (auto* b = qobject_cast<QComboBox*>(c)) return b->currentText();
    return QStringLiteral("?");
}

}   // namespace

// QtTest runs the private slots itself; a slot ending in _data fills the table for the slot of the
// same name, which then runs once per row. Each test builds its own rig, so no window, port or
// clock passes from one to the next.
class TestFrmMain : public QObject {
    Q_OBJECT
private slots:
    // Layout
    void geometry_data();
    void geometry();
    void texts_data();
    void texts();
    void window();
    void fonts_data();
    void fonts();
    void initialState();
    void clrLiesOverMonitor();

    // Monitor and bt guard
    void monitorInitialText();
    void clrThenAppend();
    void typedTextStays();
    void appendScrollsToEnd();
    void btGuard_data();
    void btGuard();

    // Load, port buttons, settings
    void loadWithoutPorts();
    void loadRestores_data();
    void loadRestores();
    void loadCorruptSettings_data();
    void loadCorruptSettings();
    void settingsNotAFile_data();
    void settingsNotAFile();
    void openAndClose();
    void failedOpen_data();
    void failedOpen();
    void openWithoutSelection();
    void openTwoDigitPort();
    void portTooltip();
    void closeWindowClosesPort();
    void perUserSettingsFile();

    // Command path
    void commandButtons_data();
    void commandButtons();
    void commandWithPortClosed_data();
    void commandWithPortClosed();
    void setBaudWithoutSelection();
    void replies_data();
    void replies();
    void onCommRestartsTimer1();
    void piecesFarApartTakenApart();
    void addressValidation_data();
    void addressValidation();
    void oneRequestAtATime_data();
    void oneRequestAtATime();
    void quietLineWaitIsBounded();

    // Search front-end
    void searchSelectsAnsweringPort();
    void searchPortWithoutEntry();
    void searchStartResetsFields();
    void searchFindsNothing();
    void searchPassesEchoAndNoise_data();
    void searchPassesEchoAndNoise();
    void afterSearchRepliesAreLeftAlone();
    void secondSearchReplacesFirst();
    void unloadDuringSearch();
    void buttonsAfterUnload();

    // Failed sends
    void failedSend_data();
    void failedSend();

    // The trace and the controls
    void appendedLinesCannotBeUndone();
    void frameTooltipOnlyOverFrame();
    void wheelOverClosedList_data();
    void wheelOverClosedList();
    void saveMonitor();
    void saveMonitorFails_data();
    void saveMonitorFails();
    void portListRelists();
    void portListLeftAlone_data();
    void portListLeftAlone();
};

// ---------------------------------------------------------------------------
// Layout

void TestFrmMain::geometry_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("rect");
    // The control's name doubles as the row name, so a failure names the control at once. The
    // rectangle is relative to the parent given, which is why the parent belongs to the row.
    auto row = [](const char* n, const char* p, int x, int y, int w, int h) {
        QTest::newRow(n) << QString::fromLatin1(n) << QString::fromLatin1(p) << QRect(x, y, w, h);
    };
    row("Label5", "frmMain", 15, 8, 472, 41);
    row("Frame1", "frmMain", 16, 56, 262, 73);
    row("Frame3", "frmMain", 18, 144, 105, 174);
    row("Frame2", "frmMain", 232, 144, 257, 254);
    row("Frame5", "frmMain", 18, 321, 209, 57);
    row("Frame7", "frmMain", 16, 384, 209, 57);
    row("txtMonitor", "frmMain", 16, 448, 470, 107);
    // Lies inside the monitor's rectangle: x 416 to 470 within 16 to 485, y 456 to 477 within 448
    // to 554. It is visible only as long as it is stacked above the monitor.
    row("Command23", "frmMain", 416, 456, 55, 22);
    row("ComboPort", "Frame1", 8, 16, 65, 20);
    row("Combt", "Frame1", 80, 16, 81, 22);
    row("cmdClosePort", "Frame1", 32, 40, 37, 23);
    row("cmdOpenPort", "Frame1", 96, 39, 39, 23);
    row("Command1", "Frame1", 165, 15, 89, 49);
    row("Command8", "Frame3", 7, 21, 57, 25);
    row("Command9", "Frame3", 6, 51, 57, 25);
    row("Command10", "Frame3", 6, 81, 57, 25);
    row("Command11", "Frame3", 6, 111, 57, 25);
    row("Command12", "Frame3", 8, 144, 87, 25);
    row("IN1", "Frame3", 72, 16, 25, 25);
    row("IN4", "Frame3", 72, 112, 25, 25);
    row("Command3", "Frame2", 8, 24, 65, 25);
    row("Command2", "Frame2", 80, 24, 65, 25);
    row("Command28", "Frame2", 152, 24, 65, 25);
    row("RY1", "Frame2", 224, 24, 25, 25);
    row("Command13", "Frame2", 9, 56, 64, 25);
    row("Command14", "Frame2", 81, 54, 64, 25);
    row("Command17", "Frame2", 9, 120, 64, 25);
    row("Command24", "Frame2", 80, 152, 65, 25);
    row("Command27", "Frame2", 8, 184, 65, 25);
    row("Command33", "Frame2", 152, 184, 65, 25);
    row("RY6", "Frame2", 224, 184, 25, 25);
    row("Command19", "Frame2", 8, 216, 90, 25);
    row("Command22", "Frame2", 108, 216, 93, 25);
    row("Command21", "Frame5", 8, 24, 57, 25);
    row("fhGPRSaddr", "Frame5", 72, 24, 57, 25);
    row("Command20", "Frame5", 144, 24, 57, 25);
    row("Command6", "Frame7", 8, 24, 49, 25);
    row("bt", "Frame7", 64, 24, 81, 22);
    row("Command7", "Frame7", 152, 24, 49, 25);
}

void TestFrmMain::geometry() {
    QFETCH(QString, name);
    QFETCH(QString, parent);
    QFETCH(QRect, rect);
    Rig r;
    // The layout comes from the constructor, so the load is left out; positions must not depend on
    // ports or settings.
    r.make(false);
    QWidget* c = r.w->findChild<QWidget*>(name);
    QVERIFY(c);
    QCOMPARE(c->parentWidget()->objectName(), parent);
    QCOMPARE(c->geometry(), rect);
}

void TestFrmMain::texts_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("tooltip");
    // Tooltips default to empty and are compared in every row, so a control that gains an
    // unexpected tooltip fails as well.
    auto row = [](const char* n, const char* t, const char* tip = "") {
        QTest::newRow(n) << QString::fromLatin1(n) << u(t) << u(tip);
    };
    row("Label5", "TQ38调试软件");
    row("Frame1", "通迅口");
    row("Frame3", "IO输入");
    row("Frame2", "继电器设置", "(-12.8-12.7)");
    row("Frame5", "站地址设置");
    row("Frame7", "波特率");
    row("Command23", "CLR");
    row("cmdClosePort", "关闭");
    row("cmdOpenPort", "打开");
    row("Command1", "自动查找", "请先关闭串口");
    row("Command8", "读取");
    row("Command11", "读取");
    row("Command12", "读取所有");
    row("Command3", "打开1");
    row("Command2", "关闭1");
    row("Command28", "读取1");
    row("Command25", "打开5");
    row("Command24", "关闭5");
    row("Command26", "关闭6");
    row("Command33", "读取6");
    row("Command19", "开所有");
    row("Command22", "关所有");
    row("Command21", "设置");
    row("Command20", "读取");
    row("Command6", "设置");
    row("Command7", "读取");
    row("fhGPRSaddr", "1");
    // Before the load neither rate list has a selection, so the text expected here is empty
    // although the list has entries.
    row("Combt", "", "不支持43000");
    row("bt", "", "不支持43000");
}

void TestFrmMain::texts() {
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QString, tooltip);
    Rig r;
    r.make(false);
    QWidget* c = r.w->findChild<QWidget*>(name);
    QVERIFY(c);
    QString actual;
    // Each type keeps its caption elsewhere: text(), title() or currentText(). A control of a type
    // not listed here leaves the string empty and fails against a row that expects text.
    if (auto* b = qobject_cast<QPushButton*>(c)) actual = b->text();
    else if (auto* l = qobject_cast<QLabel*>(c)) actual = l->text();
    else if (auto* g = qobject_cast<QGroupBox*>(c)) actual = g->title();
    else if (auto* e = qobject_cast<QLineEdit*>(c)) actual = e->text();
    else if (auto* cb = qobject_cast<QComboBox*>(c)) actual = cb->currentText();
    QCOMPARE(actual, text);
    QCOMPARE(c->toolTip(), tooltip);
}

void TestFrmMain::window() {
    Rig r;
    frmMain* w = r.make(false);
    QCOMPARE(w->windowTitle(), u("TQ38 调试软件 WWW.VARNHOLT.EXAMPLE V1.0"));
    QCOMPARE(w->size(), QSize(504, 565));
    // Minimum and maximum equal to the size keep the operator from resizing the window, which the
    // fixed control positions rely on.
    QCOMPARE(w->minimumSize(), QSize(504, 565));
    QCOMPARE(w->maximumSize(), QSize(504, 565));
    const Qt::WindowFlags f = w->windowFlags();
    QVERIFY(f & Qt::WindowCloseButtonHint);
    QVERIFY(!(f & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(f & Qt::WindowMaximizeButtonHint));
    const QStringList both = {QStringLiteral("Combt"), QStringLiteral("bt")};
    for (const QString& n : both) {
        auto* c = w->findChild<QComboBox*>(n);
        QStringList items;
        for (int i = 0; i < c->count(); ++i) items << c->itemText(i);
        // The order matters as much as the texts. The settings file stores the position, and the
        // request that sets the module's rate carries it: 9600 is 5, 43000 is 8 and 115200 is 11
        // (0B in the frame). Inserting or sorting entries would change the meaning of both.
        QCOMPARE(items, QString::fromLatin1("300 600 1200 2400 4800 9600 19200 38400 43000 56000 57600 115200")
                            .split(QLatin1Char(' ')));
        QVERIFY(!c->isEditable());
    }
}

void TestFrmMain::fonts_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<qreal>("points");
    QTest::addColumn<bool>("bold");
    QTest::newRow("window") << "frmMain" << 14.25 << false;
    QTest::newRow("Label5") << "Label5" << 27.75 << true;
    QTest::newRow("Frame1") << "Frame1" << 9.0 << false;
    QTest::newRow("Frame2") << "Frame2" << 10.5 << false;
    QTest::newRow("txtMonitor") << "txtMonitor" << 9.0 << false;
    QTest::newRow("ComboPort") << "ComboPort" << 9.0 << false;
    QTest::newRow("Combt") << "Combt" << 10.5 << false;
    QTest::newRow("cmdOpenPort") << "cmdOpenPort" << 9.0 << false;
    QTest::newRow("Command1") << "Command1" << 14.25 << false;
    // The button must keep its own 14.25 points although its frame has a smaller font; Qt would
    // otherwise hand the frame's font down to it.
    QTest::newRow("Command8 in 10.5pt frame") << "Command8" << 14.25 << false;
    QTest::newRow("Command12") << "Command12" << 10.5 << false;
    QTest::newRow("Command3") << "Command3" << 14.25 << false;
    QTest::newRow("Command19") << "Command19" << 10.5 << false;
    QTest::newRow("fhGPRSaddr") << "fhGPRSaddr" << 14.25 << false;
    QTest::newRow("bt") << "bt" << 10.5 << false;
    QTest::newRow("Command23") << "Command23" << 14.25 << false;
}

void TestFrmMain::fonts() {
    QFETCH(QString, name);
    QFETCH(qreal, points);
    QFETCH(bool, bold);
    Rig r;
    r.make(false);
    // findChild() looks through descendants only and would never return the window itself, so that
    // row needs its own branch.
    QWidget* c = name == QLatin1String("frmMain") ? r.w.get() : r.w->findChild<QWidget*>(name);
    QVERIFY(c);
    QCOMPARE(c->font().pointSizeF(), points);
    QCOMPARE(c->font().bold(), bold);
    // value(0) gives an empty string for an empty family list, so a missing font name shows up as
    // a failed comparison rather than an index out of range.
    QCOMPARE(c->font().families().value(0), QStringLiteral("SimSun"));
}

void TestFrmMain::initialState() {
    Rig r;
    r.make(false);
    for (const char* n : {"IN1", "IN2", "IN3", "IN4", "RY1", "RY2", "RY3", "RY4", "RY5", "RY6"})
        QCOMPARE(r.ind(n)->fillColor(), 0x404040);
    // Colour numbers hold blue in the high byte and red in the low one. So 0xFF0000 is blue, and
    // the 255 expected of a lit lamp is red.
    QCOMPARE(Indicator::colorOf(0xFF0000), QColor(0, 0, 255));
    QCOMPARE(r.get<QLabel>("Label5")->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    QCOMPARE(r.w->PendingKind(), CommandSet::LogOnly);
    QCOMPARE(r.combo("bt")->currentIndex(), -1);
    QVERIFY(r.button("Command1")->isEnabled());
    QVERIFY(r.button("Command28")->isEnabled());
    QCOMPARE(r.get<QLineEdit>("fhGPRSaddr")->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
    // The interval of 300 ms is what the reply tests build on: a reply is taken that long after
    // the last notice of received bytes.
    QCOMPARE(r.w->Timer1()->interval(), 300);
    QVERIFY(!r.w->Timer1()->isEnabled());
    // Zero before the load and 50 ms after it, so the polling rate is set by the load and not by
    // the constructor.
    QCOMPARE(r.w->timerPCComm()->interval(), 0);
    QVERIFY(!r.w->oComm());

    // After the load: port closed, list and open button usable, close button not.
    r.w->Show();
    // The same window is loaded only now, so the checks above and below show what the load itself
    // changes.
    QVERIFY(r.w->AllowMonitor());
    QVERIFY(r.w->oComm());
    QCOMPARE(r.w->timerPCComm()->interval(), 50);
    QVERIFY(r.combo("ComboPort")->isEnabled());
    QVERIFY(r.button("cmdOpenPort")->isEnabled());
    QVERIFY(!r.button("cmdClosePort")->isEnabled());
    QVERIFY(r.button("Command1")->isEnabled());
    // Focus is given by the window system, in real time and some time after the window appears.
    // The fake clock has no say in it, hence the wait and the repeated comparison.
    QVERIFY(QTest::qWaitForWindowExposed(r.w.get()));
    QTRY_COMPARE(QApplication::focusWidget(), r.get<QPlainTextEdit>("txtMonitor"));
}

void TestFrmMain::clrLiesOverMonitor() {
    Rig r;
    r.make(false);
    QWidget* clr = r.button("Command23");
    // The point belongs to both rectangles, the button's (416,456 55x22) and the monitor's (16,448
    // 470x107). childAt() returns the topmost widget there, so this fails once the monitor covers
    // the button.
    QCOMPARE(r.w->childAt(QPoint(440, 466)), clr);
    const QObjectList& kids = r.w->children();
    // Qt paints later siblings above earlier ones, so creating the monitor after the button would
    // hide it.
    QVERIFY(kids.indexOf(clr) > kids.indexOf(r.get<QPlainTextEdit>("txtMonitor")));
}

// ---------------------------------------------------------------------------
// Monitor and the bt guard

void TestFrmMain::monitorInitialText() {
    Rig r;
    r.make(false);
    // Both notes are in the monitor from construction on, before the load, and each ends in CR LF
    // so that the first appended text starts on a line of its own.
    QCOMPARE(r.w->monitorText(), u("本软件不支持43000波特率\r\n自动查找功能只能接一个设备\r\n"));
    // The text has a line break inside it; the append must keep that one and add exactly one more
    // at the end.
    r.w->AppendMonitor(u("发送: \r\n00 03"));
    QCOMPARE(r.w->monitorText(), u("本软件不支持43000波特率\r\n自动查找功能只能接一个设备\r\n发送: \r\n00 03\r\n"));
}

void TestFrmMain::clrThenAppend() {
    Rig r;
    r.make(false);
    r.w->AppendMonitor(QStringLiteral("x"));
    r.click("Command23");
    // Clearing leaves one space, not an empty text, and the next appended line follows it
    // directly: " " and the line give " 检测完成!" in the check below.
    QCOMPARE(r.w->monitorText(), QStringLiteral(" "));
    r.w->AppendMonitor(u("检测完成!"));
    QCOMPARE(r.w->monitorText(), u(" 检测完成!\r\n"));
}

void TestFrmMain::typedTextStays() {
    Rig r;
    r.make(false);
    r.click("Command23");
    auto* mon = r.get<QPlainTextEdit>("txtMonitor");
    // Keys go in at the text cursor, so it is first moved behind the space that clearing left.
    mon->moveCursor(QTextCursor::End);
    QTest::keyClicks(mon, QStringLiteral("abc"));
    r.w->AppendMonitor(QStringLiteral("L1"));
    QTest::keyClicks(mon, QStringLiteral("d"));
    r.w->AppendMonitor(QStringLiteral("L2"));
    // Traced: the space, typed "abc", then "L1" with its line break, typed "d", then "L2" with its
    // break. The append goes to the end of the text without starting a new line, and it leaves the
    // cursor there, which is why "d" lands after L1.
    QCOMPARE(r.w->monitorText(), QStringLiteral(" abcL1\r\ndL2\r\n"));
}

void TestFrmMain::appendScrollsToEnd() {
    Rig r;
    r.make();
    auto* mon = r.get<QPlainTextEdit>("txtMonitor");
    for (int i = 0; i < 200; ++i) r.w->AppendMonitor(QStringLiteral("line %1").arg(i));
    // characterCount() includes the paragraph end that a document always has, so the last cursor
    // position is one less.
    QCOMPARE(mon->textCursor().position(), mon->document()->characterCount() - 1);
    QCOMPARE(mon->verticalScrollBar()->value(), mon->verticalScrollBar()->maximum());
    // Without a scroll range the comparison above would hold for 0 and 0 and prove nothing; 200
    // lines are far more than the 107 pixels show.
    QVERIFY(mon->verticalScrollBar()->maximum() > 0);
}

void TestFrmMain::btGuard_data() {
    // The rows reach entry 8 (43000) by four different ways, since a handler for one of them need
    // not see the others.
    QTest::addColumn<QString>("how");
    QTest::newRow("program selects 8") << "program";
    QTest::newRow("user steps onto 43000") << "key";
    QTest::newRow("user picks 43000 from the popup") << "activated";
    QTest::newRow("validation on focus out") << "focusout";
}

void TestFrmMain::btGuard() {
    QFETCH(QString, how);
    Rig r;
    r.make();
    QComboBox* bt = r.combo("bt");
    QSignalSpy changes(bt, &QComboBox::currentIndexChanged);
    if (how == QLatin1String("program")) {
        bt->setCurrentIndex(8);
    } else if (how == QLatin1String("key")) {
        // Starts one entry above 43000, so that a single Down key steps onto it.
        bt->setCurrentIndex(7);
        bt->setFocus();
        QTest::keyClick(bt, Qt::Key_Down);
    } else if (how == QLatin1String("activated")) {
        bt->showPopup();
        // The popup's view is a widget of its own: it takes the Return key that picks the entry,
        // and it must be visible before it can.
        QAbstractItemView* view = bt->view();
        QTRY_VERIFY(view->isVisible());
        const QModelIndex idx = view->model()->index(8, 0);
        view->setCurrentIndex(idx);
        QTest::keyClick(view, Qt::Key_Return);
    } else {
        bt->setFocus();
        QTRY_VERIFY(bt->hasFocus());
        // With its signals blocked the list takes entry 8 unnoticed. The correction can then come
        // only from the check made when the focus leaves, which the move to Command7 sets off.
        bt->blockSignals(true);
        bt->setCurrentIndex(8);
        bt->blockSignals(false);
        r.button("Command7")->setFocus();
        QTRY_VERIFY(!bt->hasFocus());
    }
    // Whichever way 43000 came in, the list falls back to entry 5, not to the entry selected
    // before: the key row came from 7 and still ends at 5.
    QCOMPARE(bt->currentIndex(), 5);
    QCOMPARE(bt->currentText(), QStringLiteral("9600"));
    // Other entries pass unchanged, and so does "no selection".
    bt->setCurrentIndex(9);
    // Neighbouring entry 9 (56000) passes, so the guard is bound to position 8 alone and not to
    // rates a port may refuse.
    QCOMPARE(bt->currentIndex(), 9);
    bt->setCurrentIndex(-1);
    QCOMPARE(bt->currentIndex(), -1);
    // Combt has no guard.
    r.combo("Combt")->setCurrentIndex(8);
    QCOMPARE(r.combo("Combt")->currentText(), QStringLiteral("43000"));
}

// ---------------------------------------------------------------------------
// Load, port buttons and settings

void TestFrmMain::loadWithoutPorts() {
    // The empty set has to be passed explicitly, as a rig without an argument gets ports 1, 3 and
    // 4.
    Rig r(std::set<int>{});
    r.writeSettings("[Config]\nComPort=0\nBaudrate=7\n");
    r.make();
    QCOMPARE(r.sink.boxes.size(), 1);
    QCOMPARE(r.sink.boxes[0].text, u("未发现串口!"));
    QCOMPARE(r.sink.boxes[0].title, u("警告"));
    QVERIFY(r.sink.boxes[0].icon);
    QCOMPARE(r.combo("ComboPort")->count(), 0);
    QCOMPARE(r.combo("Combt")->currentIndex(), 7);
    // The load finds ports by trying to open each number from 1 to 100 once. The same count after
    // the click below shows that the button tried none.
    QCOMPARE(r.io.count("open"), 100);
    // The open button does nothing and saves nothing.
    r.click("cmdOpenPort");
    QCOMPARE(r.io.count("open"), 100);
    // Still the value written before the load. With no port to select, a press must not overwrite
    // the stored choice.
    QCOMPARE(r.stored("Baudrate"), QStringLiteral("7"));
    QVERIFY(r.button("Command1")->isEnabled());
}

void TestFrmMain::loadRestores_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("portIndex");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("rate");
    // An empty array means that no file is written at all. Both lists then start at their first
    // entry.
    QTest::newRow("first run") << QByteArray() << 0 << "COM1"
                               << "300";
    QTest::newRow("stored 1 and 5") << QByteArray("[Config]\nComPort=1\nBaudrate=5\n") << 1 << "COM3"
                                    << "9600";
    QTest::newRow("stored last entries") << QByteArray("[Config]\nComPort=2\nBaudrate=11\n") << 2 << "COM4"
                                         << "115200";
    // The list has positions 0 to 2, so a stored 3 selects nothing, whereas a missing value
    // selects the first port. The rate 8 is restored here because this list, unlike bt, accepts
    // 43000.
    QTest::newRow("port index beyond the list") << QByteArray("[Config]\nComPort=3\nBaudrate=8\n") << -1 << ""
                                                << "43000";
    QTest::newRow("only Baudrate stored") << QByteArray("[Config]\nBaudrate=6\n") << 0 << "COM1"
                                          << "19200";
}

void TestFrmMain::loadRestores() {
    QFETCH(QByteArray, file);
    QFETCH(int, portIndex);
    QFETCH(QString, port);
    QFETCH(QString, rate);
    Rig r;
    if (!file.isEmpty()) r.writeSettings(file);
    r.make();
    QVERIFY(r.sink.boxes.isEmpty());
    QComboBox* cp = r.combo("ComboPort");
    QCOMPARE(cp->count(), 3);
    QCOMPARE(cp->itemText(0), QStringLiteral("COM1"));
    QCOMPARE(cp->itemText(1), QStringLiteral("COM3"));
    QCOMPARE(cp->itemText(2), QStringLiteral("COM4"));
    QCOMPARE(cp->currentIndex(), portIndex);
    QCOMPARE(cp->currentText(), port);
    QCOMPARE(r.combo("Combt")->currentText(), rate);
    // Listing the ports opens them one after another; the load must leave none of them open.
    QCOMPARE(r.openPort(), 0);
}

void TestFrmMain::loadCorruptSettings_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("portIndex");
    QTest::addColumn<int>("baudIndex");
    // Writes the same text to both keys, since the two fall back differently: a number that fits
    // no entry gives no selection (-1) for the port but entry 0 for the rate.
    auto both = [](const char* name, const char* value, int port, int baud) {
        QTest::newRow(name) << (QByteArray("[Config]\nComPort=") + value + "\nBaudrate=" + value + "\n") << port
                            << baud;
    };
    // Text that is not a whole number counts as 0 for both lists, as do the empty value and the
    // fraction further down.
    both("letters", "abc", 0, 0);
    both("negative", "-1", -1, 0);
    // Too large for a 32-bit integer. It must count as out of range and not wrap round to some
    // number that happens to fit the list.
    both("huge", "99999999999", -1, 0);
    both("30 digits", "123456789012345678901234567890", -1, 0);
    both("empty", "", 0, 0);
    both("fraction", "1.5", 0, 0);
    // One past the last rate, which is 11. The port list has three entries, so 12 lies outside
    // that one too.
    both("baud index 12", "12", -1, 0);
    // Read as hexadecimal it would select entry 1 in both lists; the expected 0 shows that the
    // notation is not accepted.
    both("hex", "0x1", 0, 0);
    QTest::newRow("empty file") << QByteArray() << 0 << 0;
    QByteArray junk;
    // The multiplier 73 is odd, so 256 steps go through every byte value once and 512 go through
    // them twice, line breaks, brackets and zero included. The bytes begin 11, 84, 157 and are the
    // same in each run.
    for (int i = 0; i < 512; ++i) junk.append(char((i * 73 + 11) & 0xFF));
    QTest::newRow("binary junk") << junk << 0 << 0;
    // Junk in front of a proper section must not cost the values that follow it.
    QTest::newRow("junk then values") << (junk + "\n[Config]\nComPort=1\nBaudrate=3\n") << 1 << 3;
}

void TestFrmMain::loadCorruptSettings() {
    QFETCH(QByteArray, file);
    QFETCH(int, portIndex);
    QFETCH(int, baudIndex);
    Rig r;
    {
        // Written here in every row, even with nothing in it, because an empty file is a case of
        // its own beside a missing one. The inner block closes the file before the window reads
        // it.
        QFile f(r.settingsFile());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(file);
    }
    r.make();
    QCOMPARE(r.combo("ComboPort")->currentIndex(), portIndex);
    QCOMPARE(r.combo("Combt")->currentIndex(), baudIndex);
}

// A settings path that is not a regular file is neither read nor written (a
// FIFO would block the window in open()); the monitor says so, the window
// starts with the defaults and the port opens.
void TestFrmMain::settingsNotAFile_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("openPort");   // also press 打开 (never with a device: it would be written)
    QTest::newRow("folder") << "folder" << true;
    QTest::newRow("FIFO") << "fifo" << true;
    QTest::newRow("device") << "device" << false;
}

void TestFrmMain::settingsNotAFile() {
    QFETCH(QString, kind);
    QFETCH(bool, openPort);
    Rig r;
    const QString path = r.settingsFile();
    const QByteArray native = QFile::encodeName(path);
    // Each kind is put at the very path the window will use, before the window exists. The device
    // is a link to /dev/null, so the path itself can still be examined afterwards.
    if (kind == QLatin1String("folder")) QVERIFY(QDir().mkdir(path));
    else if (kind == QLatin1String("fifo")) QCOMPARE(::mkfifo(native.constData(), 0600), 0);
    else QVERIFY(QFile::link(QStringLiteral("/dev/null"), path));
    // Listed before the window is made and compared at the end: neither a settings file nor a
    // leftover temporary file may appear beside the odd entry.
    const QStringList entries = QDir(r.dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    const QString line = u("设置文件不是普通文件, 已忽略: ") + QDir::toNativeSeparators(path) + QStringLiteral("\r\n");
    r.make();
    QVERIFY(r.w->isLoaded());
    QVERIFY(r.w->monitorText().endsWith(line));
    QCOMPARE(r.combo("ComboPort")->currentIndex(), 0);
    QCOMPARE(r.combo("Combt")->currentIndex(), 0);
    if (openPort) {
        r.open(1, 5);
        QCOMPARE(r.openPort(), 3);
        // The note comes twice in a row: once from the load, which reads the settings, and once
        // from the press, which would store the selection. Opening the port goes on regardless.
        QVERIFY(r.w->monitorText().endsWith(line + line));
    }
    QCOMPARE(QDir(r.dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), entries);
    struct stat st {};
    // lstat() looks at the entry itself and does not follow a link. That shows the link to the
    // device is still there and was not replaced by an ordinary file.
    QCOMPARE(::lstat(native.constData(), &st), 0);
    QVERIFY(kind == QLatin1String("folder") ? S_ISDIR(st.st_mode)
            : kind == QLatin1String("fifo") ? S_ISFIFO(st.st_mode)
                                            : S_ISLNK(st.st_mode));
    QVERIFY(r.sink.boxes.isEmpty());
}

void TestFrmMain::openAndClose() {
    Rig r;
    r.make();
    // Position 1 is COM3 on the default rig, so the checks below can tell the stored position (1)
    // from the port opened (3).
    r.open(1, 5);
    QCOMPARE(r.openPort(), 3);
    QCOMPARE(r.io.baudCode(3), 12);   // the port layer's code of 9600
    QVERIFY(r.w->oComm()->PortOpen());
    QVERIFY(!r.combo("ComboPort")->isEnabled());
    QVERIFY(!r.button("cmdOpenPort")->isEnabled());
    QVERIFY(r.button("cmdClosePort")->isEnabled());
    QVERIFY(!r.button("Command1")->isEnabled());
    // The rate list stays usable while the port is open, unlike the port list.
    QVERIFY(r.combo("Combt")->isEnabled());
    // What is stored is the place in the list, not the port number 3. It therefore selects another
    // port when the list differs at the next start.
    QCOMPARE(r.stored("ComPort"), QStringLiteral("1"));
    QCOMPARE(r.stored("Baudrate"), QStringLiteral("5"));

    r.click("cmdClosePort");
    QCOMPARE(r.openPort(), 0);
    QVERIFY(r.combo("ComboPort")->isEnabled());
    QVERIFY(r.button("cmdOpenPort")->isEnabled());
    QVERIFY(!r.button("cmdClosePort")->isEnabled());
    QVERIFY(r.button("Command1")->isEnabled());

    // The next run restores the selection.
    r.w.reset();
    // A second window on the same rig finds the same settings file, as a new start of the program
    // would.
    r.make();
    QCOMPARE(r.combo("ComboPort")->currentText(), QStringLiteral("COM3"));
    QCOMPARE(r.combo("Combt")->currentText(), QStringLiteral("9600"));
}

void TestFrmMain::failedOpen_data() {
    // The column holds list positions: 8 and 9 are rates the port layer does not accept, while 5
    // is accepted and the port itself refuses.
    QTest::addColumn<int>("baudIndex");
    QTest::addColumn<bool>("busy");
    QTest::newRow("43000") << 8 << false;
    QTest::newRow("56000") << 9 << false;
    QTest::newRow("port refuses") << 5 << true;
}

void TestFrmMain::failedOpen() {
    QFETCH(int, baudIndex);
    QFETCH(bool, busy);
    Rig r;
    r.make();
    // Set after the load on purpose. The load finds ports by opening them and would otherwise come
    // up with an empty list.
    if (busy) r.io.failOp["open"] = SIO_BUSY;
    r.open(2, baudIndex);
    QCOMPARE(r.openPort(), 0);
    QVERIFY(!r.w->oComm()->PortOpen());
    QVERIFY(r.combo("ComboPort")->isEnabled());
    QVERIFY(r.button("cmdOpenPort")->isEnabled());
    QVERIFY(!r.button("cmdClosePort")->isEnabled());
    // After a failed attempt the port controls are back in the closed state, so another try is
    // possible, but the search button stays disabled. That differs from a normal close, which
    // enables it again.
    QVERIFY(!r.button("Command1")->isEnabled());
    QVERIFY(r.sink.boxes.isEmpty());
    // The selection is stored although the port did not open, so the next start offers the same
    // choice again.
    QCOMPARE(r.stored("ComPort"), QStringLiteral("2"));
    QCOMPARE(r.stored("Baudrate"), QString::number(baudIndex));
    r.w.reset();
    // The failure has to be lifted before the next load, which needs working opens to list the
    // ports.
    r.io.failOp.clear();
    r.make();
    QCOMPARE(r.combo("Combt")->currentIndex(), baudIndex);
    QCOMPARE(r.combo("ComboPort")->currentIndex(), 2);
}

void TestFrmMain::openWithoutSelection() {
    Rig r;
    // Position 9 is beyond the three ports, which is how the window comes to have no selection
    // after loading.
    r.writeSettings("[Config]\nComPort=9\nBaudrate=4\n");
    r.make();
    QCOMPARE(r.combo("ComboPort")->currentIndex(), -1);
    // Forgets the opens made while listing the ports, so the zero below counts the click alone.
    r.io.clearCalls();
    r.click("cmdOpenPort");
    QCOMPARE(r.io.count("open"), 0);
    // The stored 9 stays: a press without a selection must not replace it with -1.
    QCOMPARE(r.stored("ComPort"), QStringLiteral("9"));
    QVERIFY(r.button("Command1")->isEnabled());
}

void TestFrmMain::openTwoDigitPort() {
    // One, two and three digits: the entries come in numeric order (2, 12, 100), and the port
    // number has to be read in full from the entry. Taking one digit of COM12 would open a port
    // other than 12.
    Rig r({2, 12, 100});
    r.make();
    QCOMPARE(r.combo("ComboPort")->itemText(2), QStringLiteral("COM100"));
    r.open(1, 11);
    QCOMPARE(r.openPort(), 12);
    r.click("cmdClosePort");
    r.open(2, 11);
    QCOMPARE(r.openPort(), 100);
}

void TestFrmMain::portTooltip() {
    Rig r;
    r.make();
    QComboBox* cp = r.combo("ComboPort");
    QCOMPARE(cp->toolTip(), u("COM1 → /dev/fake1"));
    // The tooltip names the device behind the selected entry, so it has to follow a change of
    // selection and not just the load.
    cp->setCurrentIndex(2);
    QCOMPARE(cp->toolTip(), u("COM4 → /dev/fake4"));
}

void TestFrmMain::closeWindowClosesPort() {
    Rig r;
    r.make();
    r.open(0, 5);
    QCOMPARE(r.openPort(), 1);
    // The unload releases the port object and stops its timer, but the window object lives on,
    // owned by the rig. That is why it can still be asked about both afterwards.
    QVERIFY(r.w->close());
    QCOMPARE(r.openPort(), 0);
    QVERIFY(!r.w->oComm());
    QVERIFY(!r.w->timerPCComm()->isEnabled());
    QCOMPARE(r.stored("ComPort"), QStringLiteral("0"));
    QCOMPARE(r.stored("Baudrate"), QStringLiteral("5"));
}

void TestFrmMain::perUserSettingsFile() {
    QTemporaryDir home;
    // Kept so that the variable can be put back. A variable that is not set gives a null array,
    // and one set to an empty value gives an empty one; the end of the test tells the two apart.
    const QByteArray old = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
    const QString expected = home.filePath(QStringLiteral("test_frmmain.conf"));
    QCOMPARE(defaultSettingsFile(), expected);
    {
        Rig r;
        MainWindowEnv e = r.env();
        // An empty path makes the window use the per-user file, which by now lies in the temporary
        // folder and not in the home of whoever runs the test.
        e.settingsFile.clear();
        // Declared after the rig, so it is destroyed before the clock and port layer its
        // environment points to. The rig's own window pointer stays empty here.
        frmMain w(e);
        QCOMPARE(w.settingsPath(), expected);
        w.Show();
        w.findChild<QComboBox*>(QStringLiteral("Combt"))->setCurrentIndex(4);
        w.findChild<QPushButton*>(QStringLiteral("cmdOpenPort"))->click();
        QVERIFY(w.oComm()->PortOpen());
    }
    // Read after the block has ended and the window is gone, so the values come from the file and
    // not from an object still open.
    QSettings s(expected, QSettings::IniFormat);
    QCOMPARE(s.value(QStringLiteral("Config/ComPort")).toString(), QStringLiteral("0"));
    QCOMPARE(s.value(QStringLiteral("Config/Baudrate")).toString(), QStringLiteral("4"));
    if (old.isNull()) qunsetenv("XDG_CONFIG_HOME");
    else qputenv("XDG_CONFIG_HOME", old);
}

// ---------------------------------------------------------------------------
// Command path

void TestFrmMain::commandButtons_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("request");
    QTest::addColumn<int>("kind");
    using namespace CommandSet;
    auto row = [](const char* b, const char* text, int kind) {
        QTest::newRow(b) << QString::fromLatin1(b) << QString::fromLatin1(text) << kind;
    };
    // The fixed requests as the command set holds them.
    auto fixed = [&row](const char* b, Command c) { row(b, Entry(c).requestText, Entry(c).replyKind); };
    // Request text and reply kind are taken from the command set, so these rows test which command
    // each button sends, not the bytes of the commands themselves.
    fixed("Command3", Command::Relay1On);
    fixed("Command2", Command::Relay1Off);
    fixed("Command13", Command::Relay2On);
    fixed("Command14", Command::Relay2Off);
    fixed("Command15", Command::Relay3On);
    fixed("Command16", Command::Relay3Off);
    fixed("Command17", Command::Relay4On);
    fixed("Command18", Command::Relay4Off);
    fixed("Command25", Command::Relay5On);
    fixed("Command24", Command::Relay5Off);
    fixed("Command27", Command::Relay6On);
    fixed("Command26", Command::Relay6Off);
    fixed("Command19", Command::AllRelaysOn);
    fixed("Command22", Command::AllRelaysOff);
    fixed("Command28", Command::ReadRelay1);
    fixed("Command29", Command::ReadRelay2);
    fixed("Command30", Command::ReadRelay3);
    fixed("Command31", Command::ReadRelay4);
    fixed("Command32", Command::ReadRelay5);
    fixed("Command33", Command::ReadRelay6);
    fixed("Command8", Command::ReadInput1);
    fixed("Command9", Command::ReadInput2);
    fixed("Command10", Command::ReadInput3);
    fixed("Command11", Command::ReadInput4);
    fixed("Command12", Command::ReadAllInputs);
    fixed("Command20", Command::ReadStationAddress);
    fixed("Command7", Command::ReadDeviceBaud);
    // 300 is 0x012C, sent high byte first as 01 2C. A value above 255 is used so that both bytes
    // count.
    row("Command21", "00 06 00 01 01 2C", LogOnly);   // address field "300"
    // 115200 is position 11 in the list, hence 0B; the request carries the position and not the
    // rate.
    row("Command6", "00 06 00 03 00 0B", LogOnly);    // bt "115200"
}

void TestFrmMain::commandButtons() {
    QFETCH(QString, button);
    QFETCH(QString, request);
    QFETCH(int, kind);
    Rig r;
    r.make();
    r.open(0, 5);
    // Set for every row, although only the two buttons that send a typed or chosen value depend on
    // them.
    r.get<QLineEdit>("fhGPRSaddr")->setText(QStringLiteral("300"));
    r.combo("bt")->setCurrentIndex(11);
    // A marker line: the check on the end of the monitor starts with it, so anything logged
    // between the click and its request would fail.
    r.w->AppendMonitor(QStringLiteral("-"));
    r.io.clearCalls();
    r.button(button.toLatin1().constData())->click();
    const ByteArray frame = FrameCodec::GetFrameForHexString(request.toStdString());
    QCOMPARE(r.io.writes(1).size(), size_t(1));
    QCOMPARE(r.io.writes(1).front(), frame);
    QCOMPARE(int(r.w->PendingKind()), kind);
    QVERIFY(r.w->monitorText().endsWith(u("-\r\n发送: \r\n") + hexOf(frame) + QStringLiteral("\r\n")));
    QVERIFY(r.sink.boxes.isEmpty());
    // Asking for the address blanks the field to one space first, so an old number cannot be taken
    // for the answer.
    if (button == QLatin1String("Command20")) QCOMPARE(r.get<QLineEdit>("fhGPRSaddr")->text(), QStringLiteral(" "));
}

void TestFrmMain::commandWithPortClosed_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("kind");
    QTest::newRow("read relay 1") << "Command28" << int(CommandSet::Relay1);
    QTest::newRow("relay 6 off") << "Command26" << int(CommandSet::LogOnly);
    QTest::newRow("read all inputs") << "Command12" << int(CommandSet::AllInputs);
    QTest::newRow("read address") << "Command20" << int(CommandSet::StationAddress);
    QTest::newRow("set address") << "Command21" << int(CommandSet::LogOnly);
    QTest::newRow("set baud") << "Command6" << int(CommandSet::LogOnly);
    QTest::newRow("read baud") << "Command7" << int(CommandSet::DeviceBaud);
}

void TestFrmMain::commandWithPortClosed() {
    QFETCH(QString, button);
    QFETCH(int, kind);
    Rig r;
    r.make();
    // Gives the button that sets the rate a selection. Without one it would stop at its own
    // message and never reach the closed port.
    r.combo("bt")->setCurrentIndex(3);
    r.click("Command9");   // some other kind first (Input2), also refused
    QCOMPARE(r.sink.boxes.size(), 1);
    const QString before = r.w->monitorText();
    r.button(button.toLatin1().constData())->click();
    // The expected kind of reply is set before the port is looked at. It therefore changes from
    // Input2 to the row's kind although nothing is sent.
    QCOMPARE(int(r.w->PendingKind()), kind);
    QCOMPARE(r.io.count("write"), 0);
    QCOMPARE(r.w->monitorText(), before);
    QCOMPARE(r.sink.boxes.size(), 2);
    QCOMPARE(r.sink.boxes[1].text, u("串口未打开!"));
    QVERIFY(r.sink.boxes[1].title.isEmpty());   // the application's title
    QVERIFY(r.sink.boxes[1].icon);
}

void TestFrmMain::setBaudWithoutSelection() {
    Rig r;
    r.make();
    r.open(0, 5);
    // Puts a known kind in place. The check below that it is still Relay1 shows that the refused
    // press changed nothing, in contrast to a press with the port closed.
    r.click("Command28");
    r.io.clearCalls();
    QCOMPARE(r.combo("bt")->currentIndex(), -1);
    r.click("Command6");
    QCOMPARE(r.io.count("write"), 0);
    QCOMPARE(r.w->PendingKind(), CommandSet::Relay1);
    QCOMPARE(r.sink.boxes.size(), 1);
    QCOMPARE(r.sink.boxes[0].text, u("请先选择\r\n"));
    QVERIFY(r.sink.boxes[0].title.isEmpty());
    QVERIFY(!r.sink.boxes[0].icon);
}

void TestFrmMain::replies_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("reply");   // bytes as received
    QTest::addColumn<QStringList>("targets");
    QTest::addColumn<QStringList>("values");   // after processing
    QTest::addColumn<bool>("logged");
    QTest::addColumn<bool>("echo");      // an echoing adapter hands the frame sent back first
    QTest::addColumn<QString>("note");   // the line after the received frame, if any
    // Appends the checksum to a payload, so a row can give a valid frame by its contents alone.
    // Rows that need a wrong checksum write their bytes out in full.
    auto crc = [](const char* payload) { return hexOf(frameOf(payload)); };
    const QStringList ins = {"IN1", "IN2", "IN3", "IN4"};
    QTest::newRow("relay 1 on") << "Command28"
                                << "00 03 02 00 01 44 44" << QStringList{"RY1"} << QStringList{"255"} << true << false
                                << QString();
    QTest::newRow("relay 1 off") << "Command28" << crc("00 03 02 00 00") << QStringList{"RY1"} << QStringList{"0"}
                                 << true << false << QString();
    // The second target is a lamp that must not change: it keeps its initial grey 0x404040, which
    // is 4210752 in decimal.
    QTest::newRow("relay 6 on") << "Command33" << crc("00 03 02 00 01") << QStringList{"RY6", "RY1"}
                                << QStringList{"255", "4210752"} << true << false << QString();
    QTest::newRow("input 2 on") << "Command9" << crc("00 03 02 00 01") << QStringList{"IN2", "IN1"}
                                << QStringList{"255", "4210752"} << true << false << QString();
    QTest::newRow("all inputs 0F") << "Command12" << crc("00 03 02 00 0F") << ins
                                   << QStringList{"255", "255", "255", "255"} << true << false << QString();
    QTest::newRow("all inputs 00") << "Command12" << crc("00 03 02 00 00") << ins << QStringList{"0", "0", "0", "0"}
                                   << true << false << QString();
    // 05 is 0101 in binary, lowest bit first: inputs 1 and 3 are on (255), and 2 and 4 are off
    // (0). Off is black and differs from the grey of a lamp never set.
    QTest::newRow("all inputs 05") << "Command12" << crc("00 03 02 00 05") << ins << QStringList{"255", "0", "255", "0"}
                                   << true << false << QString();
    QTest::newRow("all inputs F5: high bits ignored")
        << "Command12" << crc("00 03 02 00 F5") << ins << QStringList{"255", "0", "255", "0"} << true << false
        << QString();
    // The two data bytes are joined high byte first: 01 2C is 1 * 256 + 44 = 300.
    QTest::newRow("station address 300") << "Command20" << crc("00 03 02 01 2C") << QStringList{"fhGPRSaddr"}
                                         << QStringList{"300"} << true << false << QString();
    QTest::newRow("station address 65535") << "Command20" << crc("00 03 02 FF FF") << QStringList{"fhGPRSaddr"}
                                           << QStringList{"65535"} << true << false << QString();
    // Four bytes with a valid checksum and no data. The frame is logged, but the address must not
    // be read from bytes that are not there; the field keeps the space it got when the button was
    // pressed.
    QTest::newRow("station address, 4-byte frame")
        << "Command20" << crc("00 03") << QStringList{"fhGPRSaddr"} << QStringList{" "} << true << false << QString();
    QTest::newRow("device baud 0B") << "Command7" << crc("00 03 02 00 0B") << QStringList{"bt"} << QStringList{"115200"}
                                    << true << false << QString();
    // 0C is 12, one past the last rate, so the list keeps position 3 (2400), which the test sets
    // before each request.
    QTest::newRow("device baud 0C unchanged") << "Command7" << crc("00 03 02 00 0C") << QStringList{"bt"}
                                              << QStringList{"2400"} << true << false << QString();
    // 08 selects 43000, and the guard of the list turns that into 9600 at once. A reply goes
    // through the same guard as an operator's choice.
    QTest::newRow("device baud 08 guarded") << "Command7" << crc("00 03 02 00 08") << QStringList{"bt"}
                                            << QStringList{"9600"} << true << false << QString();
    // The right checksum for these bytes is 44 44. With one bit changed the frame is neither
    // logged nor decoded.
    QTest::newRow("bad CRC") << "Command28"
                             << "00 03 02 00 01 44 45" << QStringList{"RY1"} << QStringList{"4210752"} << false << false
                             << QString();
    QTest::newRow("too short for its kind")
        << "Command28" << crc("00 03") << QStringList{"RY1"} << QStringList{"4210752"} << true << false << QString();
    // Two bytes cannot hold more than a checksum, so this is not treated as a frame and leaves no
    // line in the monitor.
    QTest::newRow("two bytes") << "Command28"
                               << "00 03" << QStringList{"RY1"} << QStringList{"4210752"} << false << false
                               << QString();
    QTest::newRow("one byte") << "Command28"
                              << "01" << QStringList{"RY1"} << QStringList{"4210752"} << false << false << QString();
    QTest::newRow("echo of a write") << "Command3" << crc("00 06 00 3C 00 01") << QStringList{"RY1"}
                                     << QStringList{"4210752"} << true << false << QString();

    // Exception replies: named after the received frame, nothing decoded.
    const QString exc02 = u("异常应答: 功能码 03, 异常码 02 (非法数据地址)");
    QTest::newRow("exception to read relay 1")
        << "Command28"
        << "00 83 02 91 31" << QStringList{"RY1"} << QStringList{"4210752"} << true << false << exc02;
    QTest::newRow("exception to read all inputs")
        << "Command12"
        << "00 83 02 91 31" << ins << QStringList{"4210752", "4210752", "4210752", "4210752"} << true << false << exc02;
    QTest::newRow("exception to read station address")
        << "Command20"
        << "00 83 02 91 31" << QStringList{"fhGPRSaddr"} << QStringList{" "} << true << false << exc02;
    QTest::newRow("exception to read device baud")
        << "Command7" << crc("00 83 04") << QStringList{"bt"} << QStringList{"2400"} << true << false
        << u("异常应答: 功能码 03, 异常码 04 (从站设备故障)");
    // 86 is function 06 with the high bit set. Exceptions are reported for writes too, although no
    // reply data is expected after them.
    QTest::newRow("exception to a write")
        << "Command3" << crc("00 86 06") << QStringList{"RY1"} << QStringList{"4210752"} << true << false
        << u("异常应答: 功能码 06, 异常码 06 (从站设备忙)");
    QTest::newRow("exception 05, named") << "Command28" << crc("00 83 05") << QStringList{"RY1"}
                                         << QStringList{"4210752"} << true << false
                                         << u("异常应答: 功能码 03, 异常码 05 (确认)");
    // A code without a name in the window still gets its line, with the number alone.
    QTest::newRow("exception 07, no name")
        << "Command28" << crc("00 83 07") << QStringList{"RY1"} << QStringList{"4210752"} << true << false
        << u("异常应答: 功能码 03, 异常码 07");
    // Valid frames of another shape than the kind expects: logged, nothing decoded.
    QTest::newRow("station byte 01") << "Command28" << crc("01 03 02 00 01") << QStringList{"RY1"}
                                     << QStringList{"4210752"} << true << false << QString();
    // Right length, byte count and checksum, but function 06 where the answer to a read has 03.
    // One differing byte is enough to leave the lamp alone.
    QTest::newRow("function 06") << "Command9" << crc("00 06 02 00 01") << QStringList{"IN2"} << QStringList{"4210752"}
                                 << true << false << QString();
    QTest::newRow("byte count 04") << "Command20" << crc("00 03 04 01 2C 00 00") << QStringList{"fhGPRSaddr"}
                                   << QStringList{" "} << true << false << QString();
    // One byte more than the byte count 02 allows for. The rate 0B must not be taken from it,
    // although it sits in the usual place.
    QTest::newRow("eight bytes") << "Command7" << crc("00 03 02 00 0B 00") << QStringList{"bt"} << QStringList{"2400"}
                                 << true << false << QString();
    // Looks like the window's own request for relay 1 coming back. Read as an answer its third
    // byte would be a byte count of 00, so nothing is decoded.
    QTest::newRow("a read request") << "Command28" << crc("00 03 00 3C 00 01") << QStringList{"RY1"}
                                    << QStringList{"4210752"} << true << false << QString();
    // Behind an echoing adapter: the monitor shows everything received.
    QTest::newRow("echo + relay 1 on") << "Command28"
                                       << "00 03 02 00 01 44 44" << QStringList{"RY1"} << QStringList{"255"} << true
                                       << true << QString();
    QTest::newRow("echo + all inputs 05") << "Command12" << crc("00 03 02 00 05") << ins
                                          << QStringList{"255", "0", "255", "0"} << true << true << QString();
    QTest::newRow("echo + station address 300") << "Command20" << crc("00 03 02 01 2C") << QStringList{"fhGPRSaddr"}
                                                << QStringList{"300"} << true << true << QString();
    // Nothing but the request itself comes back. It is a valid frame and is logged, but it must
    // not pass for the module's answer.
    QTest::newRow("echo only, read relay 1")
        << "Command28"
        << "" << QStringList{"RY1"} << QStringList{"4210752"} << true << true << QString();
    QTest::newRow("echo only, read all inputs")
        << "Command12"
        << "" << ins << QStringList{"4210752", "4210752", "4210752", "4210752"} << true << true << QString();
    QTest::newRow("echo + exception") << "Command28"
                                      << "00 83 02 91 31" << QStringList{"RY1"} << QStringList{"4210752"} << true
                                      << true << exc02;
    // A good echo does not rescue a damaged answer: the bytes are judged together and nothing of
    // them is logged.
    QTest::newRow("echo + bad CRC") << "Command28"
                                    << "00 03 02 00 01 44 45" << QStringList{"RY1"} << QStringList{"4210752"} << false
                                    << true << QString();
    QTest::newRow("echo of a write + its answer") << "Command3" << crc("00 06 00 3C 00 01") << QStringList{"RY1"}
                                                  << QStringList{"4210752"} << true << true << QString();
}

void TestFrmMain::replies() {
    QFETCH(QString, button);
    QFETCH(QString, reply);
    QFETCH(QStringList, targets);
    QFETCH(QStringList, values);
    QFETCH(bool, logged);
    QFETCH(bool, echo);
    QFETCH(QString, note);
    Rig r;
    r.make();
    r.open(0, 5);
    // Position 3 is 2400, the value that rows expect where the rate must stay as it was.
    r.combo("bt")->setCurrentIndex(3);
    r.button(button.toLatin1().constData())->click();
    const QString afterSend = r.w->monitorText();
    // Takes the frame as it was really written, so the echo matches the request whatever button
    // the row presses.
    ByteArray received = echo ? r.io.writes(1).back() : ByteArray{};
    const ByteArray answer = bytesOf(reply);
    received.insert(received.end(), answer.begin(), answer.end());
    r.io.feed(1, received);
    // Quiet gap, then one Timer1 interval.
    r.clock.advance(1000);
    // Targets and values are parallel lists. Several rows name a second lamp just to show that it
    // was not touched.
    for (int i = 0; i < targets.size(); ++i) QCOMPARE(indicatorValue(r.w->findChild<QWidget*>(targets[i])), values[i]);
    // The whole monitor text is built and compared, so an extra line fails as surely as a missing
    // one. The received bytes stand in one block, echo first, and the exception note follows them.
    QString expectLog = afterSend;
    if (logged) expectLog += u("接收: \r\n") + hexOf(received) + QStringLiteral("\r\n");
    if (!note.isEmpty()) expectLog += note + QStringLiteral("\r\n");
    QCOMPARE(r.w->monitorText(), expectLog);
    // The receive buffer is emptied even when the bytes were rejected; otherwise they would stand
    // in front of the next reply and spoil it too.
    QCOMPARE(r.w->oComm()->DataLen(), 0);
    QVERIFY(!r.w->Timer1()->isEnabled());
}

void TestFrmMain::onCommRestartsTimer1() {
    Rig r;
    r.make();
    r.open(0, 5);
    r.click("Command28");
    QSignalSpy comm(r.w->oComm(), &cComm::OnComm);
    // First part of the reply; at its OnComm Timer1 starts, and the rest
    // arrives before Timer1 fires.
    r.io.feed(1, bytesOf("00 03 02"));
    QVERIFY(r.runUntil([&] { return comm.count() == 1; }, 1000));
    QVERIFY(r.w->Timer1()->isEnabled());
    const std::uint64_t firstOnComm = r.clock.now();
    r.io.feed(1, bytesOf("00 01 44 44"));
    QVERIFY(r.runUntil([&] { return comm.count() == 2; }, 1000));
    // The second notice has to fall inside the first one's 300 ms. Otherwise the timer would
    // already have fired and the test would show nothing about a restart.
    QVERIFY(r.clock.now() - firstOnComm < 300);
    QVERIFY(r.w->Timer1()->isEnabled());
    // Three bytes and four bytes: the first part is still in the buffer, not yet taken.
    QCOMPARE(r.w->oComm()->DataLen(), 7);
    // Both pieces are taken together one interval after the second OnComm.
    const std::uint64_t second = r.clock.now();
    // More than 300 ms have passed since the first notice but only 299 since the second. A lamp
    // still grey here proves that the timer began again.
    r.clock.advanceTo(second + 299);
    QCOMPARE(r.ind("RY1")->fillColor(), 0x404040);
    r.clock.advanceTo(second + 300);
    QCOMPARE(r.ind("RY1")->fillColor(), 255);
}

// Pieces further apart than quiet gap and Timer1 together: each is taken on
// its own, fails the CRC test and leaves no trace.
void TestFrmMain::piecesFarApartTakenApart() {
    Rig r;
    r.make();
    r.open(0, 5);
    r.click("Command31");
    const QString monitor = r.w->monitorText();
    const ByteArray reply = frameOf("00 03 02 00 01");
    // Splits the seven bytes into three and four. Neither part has a valid checksum of its own.
    const ByteArray first(reply.begin(), reply.begin() + 3);
    const ByteArray second(reply.begin() + 3, reply.end());
    r.io.feed(1, first);
    r.clock.advance(1000);
    // The last reply is kept even when it fails the checksum test, which is how this test can see
    // that each part was taken separately.
    QCOMPARE(r.w->LastReply(), first);
    QCOMPARE(r.w->monitorText(), monitor);
    r.io.feed(1, second);
    r.clock.advance(1000);
    QCOMPARE(r.w->LastReply(), second);
    QCOMPARE(r.w->monitorText(), monitor);
    QCOMPARE(r.ind("RY4")->fillColor(), 0x404040);
    QCOMPARE(r.w->oComm()->DataLen(), 0);
}

void TestFrmMain::addressValidation_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("request");   // empty: refused
    QTest::newRow("0") << "0"
                       << "00 06 00 01 00 00";
    QTest::newRow("1") << "1"
                       << "00 06 00 01 00 01";
    QTest::newRow("256") << "256"
                         << "00 06 00 01 01 00";
    // The highest address, as it fills both bytes of the value.
    QTest::newRow("65535") << "65535"
                           << "00 06 00 01 FF FF";
    QTest::newRow("spaces around") << " 300 "
                                   << "00 06 00 01 01 2C";
    QTest::newRow("leading zeros") << "00300"
                                   << "00 06 00 01 01 2C";
    // Ten characters, yet the value is 65535. The limit applies to the number and not to the
    // length of the text.
    QTest::newRow("many leading zeros") << "0000065535"
                                        << "00 06 00 01 FF FF";
    QTest::newRow("zeros only") << "000"
                                << "00 06 00 01 00 00";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("single space") << " "
                                  << "";
    QTest::newRow("letters") << "abc"
                             << "";
    QTest::newRow("digits and letters") << "12a"
                                        << "";
    QTest::newRow("fraction") << "1.5"
                              << "";
    QTest::newRow("plus sign") << "+5"
                               << "";
    QTest::newRow("negative") << "-1"
                              << "";
    // One more than two bytes can hold. Cut to 16 bits it would be sent as 0, so it has to be
    // refused.
    QTest::newRow("65536") << "65536"
                           << "";
    QTest::newRow("065536") << "065536"
                            << "";
    QTest::newRow("99999") << "99999"
                           << "";
    QTest::newRow("70000") << "70000"
                           << "";
    QTest::newRow("hex") << "0x10"
                         << "";
    QTest::newRow("inner space") << "1 2"
                                 << "";
    QTest::newRow("30 digits") << "123456789012345678901234567890"
                               << "";
    // Unicode counts these characters as digits, but they are not the ASCII digits 0 to 9 that the
    // field accepts.
    QTest::newRow("full-width digits") << u("１２") << "";
}

void TestFrmMain::addressValidation() {
    QFETCH(QString, text);
    QFETCH(QString, request);
    Rig r;
    r.make();
    r.open(0, 5);
    // Leaves Relay1 as the expected kind, so a refused address can be seen to keep it. The answer
    // is delivered as well: while one is awaited, the next request would be queued and not written
    // at once.
    r.click("Command28");   // PendingKind Relay1, answered
    r.io.feed(1, frameOf("00 03 02 00 01"));
    r.clock.advance(1000);
    QVERIFY(!r.w->awaitingAnswer());
    r.io.clearCalls();
    r.get<QLineEdit>("fhGPRSaddr")->setText(text);
    r.click("Command21");
    // A refused address changes nothing, not even the kind of reply expected.
    QCOMPARE(r.w->PendingKind(), request.isEmpty() ? CommandSet::Relay1 : CommandSet::LogOnly);
    // An empty request marks a refusal: one message and no write. Otherwise there is exactly one
    // write and no message.
    if (request.isEmpty()) {
        QCOMPARE(r.io.count("write"), 0);
        QCOMPARE(r.sink.boxes.size(), 1);
        QCOMPARE(r.sink.boxes[0].text, u("站地址必须是0到65535之间的整数"));
        QVERIFY(r.sink.boxes[0].icon);
        QVERIFY(r.sink.boxes[0].title.isEmpty());
        QVERIFY(!r.w->monitorText().endsWith(QStringLiteral("2C\r\n")));
    } else {
        QVERIFY(r.sink.boxes.isEmpty());
        QCOMPARE(r.io.writes(1).size(), size_t(1));
        QCOMPARE(r.io.writes(1).front(), FrameCodec::GetFrameForHexString(request.toStdString()));
    }
}

// A module with relay 1 on and relay 2 off answers the first `answers`
// requests (-1: all) lateMs late; clicks come at the times given. The window sends one request at a time: a
// click waits while an answer is awaited, and after a request whose answer did
// not come in time the next goes out only on a quiet line. Whatever comes
// meanwhile is logged as received and decoded for no one.
void TestFrmMain::oneRequestAtATime_data() {
    QTest::addColumn<int>("lateMs");
    QTest::addColumn<QStringList>("clicks");   // "button@ms"
    QTest::addColumn<QStringList>("lamps");    // "RYn=colour" at the end
    QTest::addColumn<bool>("firstDropped");    // the first answer came too late and was dropped
    QTest::addColumn<int>("answers");
    // The second click comes 150 ms after the first, while the first answer is still being waited
    // for or taken.
    const QStringList two = {"Command28@0", "Command29@150"};
    QTest::newRow("prompt answers") << 0 << two << QStringList{"RY2=0", "RY1=255"} << false << -1;
    QTest::newRow("answer 400 ms late, within the wait")
        << 400 << two << QStringList{"RY2=0", "RY1=255"} << false << -1;
    // With one answer given, the second lamp keeps its initial grey 4210752. It must not be set
    // from the first answer, which arrives after the second click.
    QTest::newRow("only the first answered, 400 ms late")
        << 400 << two << QStringList{"RY2=4210752", "RY1=255"} << false << 1;
    // The first answer arrives when its request has been given up. Relay 1 stays grey, and relay 2
    // gets its own answer and not the late one.
    QTest::newRow("answer 700 ms late, after the wait")
        << 700 << two << QStringList{"RY2=0", "RY1=4210752"} << true << -1;
    // The order is 2, 1, 3 on purpose: with each lamp showing its own relay's state, requests sent
    // in another order or matched to the wrong answer would show.
    QTest::newRow("three clicks at once, none lost") << 400 << QStringList{"Command29@0", "Command28@0", "Command30@0"}
                                                     << QStringList{"RY2=0", "RY1=255", "RY3=0"} << false << -1;
}

void TestFrmMain::oneRequestAtATime() {
    QFETCH(int, lateMs);
    QFETCH(QStringList, clicks);
    QFETCH(QStringList, lamps);
    QFETCH(bool, firstDropped);
    QFETCH(int, answers);
    Rig r;
    SimModule module(1, 0, 0x01);
    int heard = 0;
    r.io.onWrite = [&](int port, int, const ByteArray& request) {
        // With answers at 1, the first request compares 0 with 1 and is answered; the second
        // compares 1 with 1 and is dropped. At -1 the count is not consulted.
        if (answers >= 0 && heard++ >= answers) return;
        // The module handles the request now and its reply is delivered lateMs later, so only the
        // transport is late. The reply is captured by value because this call has ended by then.
        r.clock.at(r.clock.now() + static_cast<std::uint64_t>(lateMs),
                   [&r, port, reply = module.handle(request)] { r.io.feed(port, reply); });
    };
    r.make();
    r.open(0, 5);
    QCOMPARE(r.openPort(), 1);
    const int wait = r.w->AnswerWaitMs();
    // In whole numbers 16 * 10 * 1000 / 9600 is 160000 / 9600 = 16 ms, to which the fixed
    // allowance is added.
    QCOMPARE(wait, 16 * 10 * 1000 / 9600 + frmMain::kAnswerAllowanceMs);
    const QString start = r.w->monitorText();
    std::vector<std::uint64_t> sentAt;   // when each request went out
    for (const QString& c : clicks) {
        const QStringList parts = c.split(QLatin1Char('@'));
        r.clock.at(parts[1].toULongLong(), [&r, name = parts[0].toLatin1()] { r.click(name.constData()); });
    }
    // Ten simulated seconds in steps of 10 ms. The time of each request is therefore known to
    // within one step, which is fine enough for the gaps checked below.
    while (r.clock.now() < 10000) {
        r.clock.advance(10);
        if (r.io.writes(1).size() > sentAt.size()) sentAt.push_back(r.clock.now());
    }
    QCOMPARE(sentAt.size(), size_t(clicks.size()));
    QCOMPARE(r.w->queuedRequests(), size_t(0));
    QVERIFY(!r.w->awaitingAnswer());
    for (const QString& l : lamps) {
        const QStringList kv = l.split(QLatin1Char('='));
        QCOMPARE(r.ind(kv[0].toLatin1().constData())->fillColor(), kv[1].toInt());
    }
    // Each request went out only after the answer before it had been taken,
    // or once the wait and a quiet line had passed.
    for (std::size_t i = 1; i < sentAt.size(); ++i) {
        const std::uint64_t gap = sentAt[i] - sentAt[i - 1];
        // An answer is taken only after the line has been quiet for the gap, so the next request
        // must lie further away than delay and quiet gap together.
        QVERIFY2(gap > static_cast<std::uint64_t>(lateMs + cComm::kQuietGapMs),
                 qPrintable(QStringLiteral("request %1 after %2 ms").arg(i).arg(gap)));
        // After an unanswered request two waits follow one another, the one for the answer and the
        // one for a quiet line; neither may be skipped.
        if (firstDropped) QVERIFY(gap >= static_cast<std::uint64_t>(2 * wait));
    }
    // The monitor: each request, then its answer (logged also when dropped), in order.
    QString expect = start;
    for (int i = 0; i < clicks.size(); ++i) {
        const QString& c = clicks[i];
        QString button = c.section(QLatin1Char('@'), 0, 0);
        const CommandSet::Command cmd = button == QLatin1String("Command28")   ? CommandSet::Command::ReadRelay1
                                        : button == QLatin1String("Command29") ? CommandSet::Command::ReadRelay2
                                                                               : CommandSet::Command::ReadRelay3;
        // The module has relay 1 on alone, so its answer carries 1 and those for relays 2 and 3
        // carry 0.
        const int on = cmd == CommandSet::Command::ReadRelay1 ? 1 : 0;
        expect += u("发送: \r\n") + hexOf(requestFrame(cmd)) + QStringLiteral("\r\n");
        // With a limited number of answers, the requests past that number have a line for sending
        // and none for receiving.
        if (answers < 0 || i < answers)
            expect +=
                u("接收: \r\n") + hexOf(frameOf(on ? "00 03 02 00 01" : "00 03 02 00 00")) + QStringLiteral("\r\n");
    }
    QCOMPARE(r.w->monitorText(), expect);
}

// A line that never falls quiet (a byte every 60 ms, no module): the request
// after the unanswered one still goes out, once the wait for the answer and
// then the wait for a quiet line have each run their bound; the bytes taken
// off the line meanwhile are logged.
void TestFrmMain::quietLineWaitIsBounded() {
    Rig r;
    r.make();
    r.open(0, 5);
    const std::uint64_t wait = static_cast<std::uint64_t>(r.w->AnswerWaitMs());
    // A std::function, because the body schedules itself again and needs a name for that. The
    // clock keeps a copy of it and the body works through references, so the variable has to stay
    // in place while time runs.
    std::function<void()> chatter = [&] {
        r.io.feed(1, bytes({0x5A}));
        r.clock.at(r.clock.now() + 60, chatter);
    };
    r.clock.at(0, chatter);
    r.click("Command28");
    r.clock.advance(10);
    // Pressed 10 ms after the first request, while its answer is awaited, so this one is queued
    // and not written, as the two checks below confirm.
    r.click("Command29");
    QCOMPARE(r.io.writes(1).size(), size_t(1));
    QCOMPARE(r.w->queuedRequests(), size_t(1));
    // Each of the two phases may last kQuietBound times the normal wait. The two polling intervals
    // are slack for noticing the end of each phase.
    const std::uint64_t bound = 2 * frmMain::kQuietBound * wait + 2 * cComm::kPollIntervalMs;
    QVERIFY(r.runUntil([&] { return r.io.writes(1).size() == 2; }, bound));
    // The request may not come early either: both bounds have to run out in full before a busy
    // line is written to.
    QVERIFY(r.clock.now() >= 2 * frmMain::kQuietBound * wait);
    QCOMPARE(r.w->PendingKind(), CommandSet::Relay2);
    const QStringList lines = r.w->monitorText().split(QStringLiteral("\r\n"));
    // Finds the last received block; the fixed offsets after it then show the order: the logged
    // bytes, the sending line, the second request's frame.
    const int at = lines.lastIndexOf(u("接收: "));
    QVERIFY(at > 0);
    QVERIFY(lines[at + 1].startsWith(QStringLiteral("5A 5A 5A")));
    QCOMPARE(lines[at + 2], u("发送: "));
    QCOMPARE(lines[at + 3], hexOf(requestFrame(CommandSet::Command::ReadRelay2)));
    QCOMPARE(r.ind("RY1")->fillColor(), 0x404040);
}

// ---------------------------------------------------------------------------
// Search front-end

namespace {
const ByteArray kProbe = requestFrame(CommandSet::Command::Probe);

// The simulated module (station address 1, inputs 1 and 3 on, at its baud
// code 5) on one port at one rate: it answers the probe with kAnswer.
void placeModule(Rig& r, int port, int rate) { r.modules.place(port, rate, SimModule(1, 0x05, 0, 5)); }
// 0A announces ten data bytes, five registers of two: 0005 for inputs 1 and 3, 0001 for the
// station address, 0000, 0005 for the baud code, and 0000.
const ByteArray kAnswer = frameOf("00 03 0A 00 05 00 01 00 00 00 05 00 00");
// One simulated hour. It only stops a search that never ends; a test goes on as soon as its
// condition holds.
constexpr std::uint64_t kSearchLimit = 3600ull * 1000;   // simulated
}   // namespace

void TestFrmMain::searchSelectsAnsweringPort() {
    Rig r;
    r.make();
    placeModule(r, 3, 9600);
    // Puts the rate on 300 before the search, so the 9600 found at the end must come from the
    // search.
    r.combo("Combt")->setCurrentIndex(0);
    r.click("Command1");
    // The search button is disabled while a search runs, so its return to enabled marks the end.
    QVERIFY(r.runUntil([&] { return r.button("Command1")->isEnabled(); }, kSearchLimit));
    QCOMPARE(r.combo("ComboPort")->currentIndex(), 1);
    QCOMPARE(r.combo("ComboPort")->currentText(), QStringLiteral("COM3"));
    QCOMPARE(r.combo("Combt")->currentText(), QStringLiteral("9600"));
    const QString mon = r.w->monitorText();
    QVERIFY(mon.contains(u("开始检测: COM-3, 波特率 = 9600\r\n")));
    // COM1 comes before COM3 and had to be tried and given up first, which shows the order in
    // which ports are searched.
    QVERIFY(mon.contains(u("完成检测: COM-1, 波特率 = 9600, 通讯超时\r\n")));
    QVERIFY(mon.contains(u("收到: \r\n    ") + hexOf(kAnswer) + QStringLiteral("\r\n")));
    QVERIFY(mon.endsWith(u("检测完成!\r\n")));
    QVERIFY(!r.w->oAC());
    // The kind stays at Detecting after the search and changes with the next command. Bytes
    // arriving until then are not decoded.
    QCOMPARE(r.w->PendingKind(), CommandSet::Detecting);
    QCOMPARE(r.openPort(), 0);
    QVERIFY(r.sink.boxes.isEmpty());
    // The port controls kept the closed state all along; nothing was saved.
    QVERIFY(r.button("cmdOpenPort")->isEnabled());
    // No settings file was written before, and selecting the port found must not create one:
    // storing belongs to the open button.
    QVERIFY(!QFile::exists(r.settingsFile()));
}

void TestFrmMain::searchPortWithoutEntry() {
    Rig r({1, 2});
    r.make();
    // The search goes by port number and not by the entries of the list, so it reaches a port that
    // was plugged in after the list was filled.
    r.io.openable.insert(5);   // appears after the load
    placeModule(r, 5, 38400);
    r.combo("ComboPort")->setCurrentIndex(1);
    r.click("Command1");
    QVERIFY(r.runUntil([&] { return r.button("Command1")->isEnabled(); }, kSearchLimit));
    // The list has no COM5 and the old selection stays, while the rate is still set to the one
    // that answered.
    QCOMPARE(r.combo("ComboPort")->currentIndex(), 1);
    QCOMPARE(r.combo("Combt")->currentText(), QStringLiteral("38400"));
    QVERIFY(r.w->monitorText().contains(u("开始检测: COM-5, 波特率 = 38400\r\n")));
}

void TestFrmMain::searchStartResetsFields() {
    Rig r;
    r.make();
    r.combo("bt")->setCurrentIndex(7);
    r.get<QLineEdit>("fhGPRSaddr")->setText(QStringLiteral("12"));
    r.click("Command1");
    // The start of a search sets this list to its first entry and blanks the address to one space,
    // so no values of an earlier module remain.
    QCOMPARE(r.combo("bt")->currentText(), QStringLiteral("300"));
    QCOMPARE(r.get<QLineEdit>("fhGPRSaddr")->text(), QStringLiteral(" "));
    QVERIFY(!r.button("Command1")->isEnabled());
    QCOMPARE(r.w->PendingKind(), CommandSet::Detecting);
    QVERIFY(r.w->oAC());
    // The port controls stay in the closed state during the search.
    r.clock.advance(2000);
    QVERIFY(r.button("cmdOpenPort")->isEnabled());
    QVERIFY(!r.button("cmdClosePort")->isEnabled());
    QVERIFY(r.combo("ComboPort")->isEnabled());
}

void TestFrmMain::searchFindsNothing() {
    Rig r;
    r.make();
    r.combo("ComboPort")->setCurrentIndex(2);
    r.combo("Combt")->setCurrentIndex(7);
    r.click("Command1");
    QVERIFY(r.runUntil([&] { return r.button("Command1")->isEnabled(); }, kSearchLimit));
    QCOMPARE(r.combo("ComboPort")->currentIndex(), 2);
    QCOMPARE(r.combo("Combt")->currentIndex(), 7);
    const QString mon = r.w->monitorText();
    QVERIFY(mon.endsWith(u("检测完成!\r\n")));
    QVERIFY(!mon.contains(u("收到")));
    QVERIFY(!mon.contains(u("通讯正常")));
    // Every attempt that was announced also got its closing line, including those on ports that
    // gave no answer.
    QCOMPARE(mon.count(u("开始检测: ")), mon.count(u("完成检测: ")));
    QVERIFY(mon.contains(u("完成检测: COM-4, 波特率 = 115200, 通讯超时\r\n")));
    QVERIFY(!r.w->oAC());
    QVERIFY(r.sink.boxes.isEmpty());
    QCOMPARE(r.w->PendingKind(), CommandSet::Detecting);
}

// What comes back on COM2 for each frame written there.
enum class Line { Echo, Noise, OneByte, EchoAndNoise, WrongShape, BadCrc, ModuleAt2400 };
// Lets QtTest carry this enum through its data table, where values are stored as QVariant.
Q_DECLARE_METATYPE(Line)

void TestFrmMain::searchPassesEchoAndNoise_data() {
    QTest::addColumn<Line>("com2");
    QTest::addColumn<bool>("module");   // the module on COM3 at 19200, behind an echoing adapter
    QTest::newRow("echoing adapter, no module") << Line::Echo << true;
    QTest::newRow("noise") << Line::Noise << true;
    QTest::newRow("one byte") << Line::OneByte << true;
    QTest::newRow("echo and noise") << Line::EchoAndNoise << true;
    QTest::newRow("valid frame of another shape") << Line::WrongShape << true;
    QTest::newRow("answer with a bad CRC") << Line::BadCrc << true;
    QTest::newRow("echoing adapters, no module anywhere") << Line::Echo << false;
    // The case with the opposite outcome: the module itself is on COM2, so the search must stop
    // there and not go on to COM3.
    QTest::newRow("module on COM2 at 2400, not echoed") << Line::ModuleAt2400 << true;
}

void TestFrmMain::searchPassesEchoAndNoise() {
    QFETCH(Line, com2);
    QFETCH(bool, module);
    Rig r({2, 3});   // COM1 missing
    r.make();
    // The write hook is told the port layer's code for the rate and not the rate, so the rates to
    // compare with are converted first.
    const int code19200 = Global::GetBaudCode(19200);
    const int code2400 = Global::GetBaudCode(2400);
    const ByteArray noise = bytesOf("5A F0 01");
    ByteArray badCrc = kAnswer;
    // Flips one bit of the checksum and leaves the data right, so only the checksum test can
    // reject this answer.
    badCrc.back() ^= 1;
    r.io.onWrite = [&](int p, int code, const ByteArray& bytes) {
        ByteArray back;
        auto add = [&back](const ByteArray& b) { back.insert(back.end(), b.begin(), b.end()); };
        if (p == 2) {
            switch (com2) {
            case Line::Echo: add(bytes); break;
            case Line::Noise: add(noise); break;
            case Line::OneByte: add(bytesOf("00")); break;
            case Line::EchoAndNoise:
                add(bytes);
                add(noise);
                break;
            case Line::WrongShape: add(frameOf("00 03 02 00 05")); break;
            case Line::BadCrc: add(badCrc); break;
            case Line::ModuleAt2400:
                if (code == code2400) add(kAnswer);
                break;
            }
        } else if (p == 3) {
            // COM3 returns every frame. The module's answer is added behind the echo, and only for
            // the probe at the right rate.
            add(bytes);
            if (module && code == code19200 && bytes == kProbe) add(kAnswer);
        }
        // With nothing to return nothing is fed, so the search sees silence and runs into its
        // timeout.
        if (!back.empty()) r.io.feed(p, back);
    };
    r.combo("ComboPort")->setCurrentIndex(0);
    r.combo("Combt")->setCurrentIndex(0);
    r.click("Command1");
    QVERIFY(r.runUntil([&] { return r.button("Command1")->isEnabled(); }, kSearchLimit));
    const QString mon = r.w->monitorText();
    QVERIFY(mon.endsWith(u("检测完成!\r\n")));
    QCOMPARE(mon.count(u("检测完成!")), 1);
    QVERIFY(!r.w->oAC());
    QCOMPARE(r.openPort(), 0);
    // Whatever came back on COM2 at 300 was logged, and the search went on.
    const QStringList lines = mon.split(QStringLiteral("\r\n"));
    // From this line on the order is fixed: the heading, the bytes in hex, the closing line, then
    // the next rate. The hex line is passed over because it differs from row to row.
    const int first = lines.indexOf(u("开始检测: COM-2, 波特率 = 300"));
    QVERIFY(first >= 0);
    if (com2 != Line::ModuleAt2400) {
        QCOMPARE(lines.value(first + 1), u("收到: "));
        // "通讯正常" here means that something was received. It does not mean a module was found, as
        // the search goes on to 600.
        QCOMPARE(lines.value(first + 3), u("完成检测: COM-2, 波特率 = 300, 通讯正常"));
        QCOMPARE(lines.value(first + 4), u("开始检测: COM-2, 波特率 = 600"));
    }
    if (com2 == Line::ModuleAt2400) {
        // A module that answers is found where it answered.
        QCOMPARE(r.combo("ComboPort")->currentText(), QStringLiteral("COM2"));
        QCOMPARE(r.combo("Combt")->currentText(), QStringLiteral("2400"));
        // The search ends at the first valid answer, so COM3 is not even started.
        QVERIFY(!mon.contains(u("COM-3")));
    } else if (module) {
        QCOMPARE(r.combo("ComboPort")->currentText(), QStringLiteral("COM3"));
        QCOMPARE(r.combo("Combt")->currentText(), QStringLiteral("19200"));
        // Echo and answer arrive as one block and are logged on one line. The search has to find
        // the answer behind its own probe.
        QVERIFY(mon.endsWith(u("收到: \r\n    ") + hexOf(kProbe) + QLatin1Char(' ') + hexOf(kAnswer) +
                             u("\r\n完成检测: COM-3, 波特率 = 19200, 通讯正常\r\n检测完成!\r\n")));
        // Every rate of COM2 was tried (56000 the port refuses).
        QVERIFY(mon.contains(u("完成检测: COM-2, 波特率 = 115200, 通讯正常\r\n")));
        // 19200 is the seventh rate of the list (300, 600, 1200, 2400, 4800, 9600, 19200), and the
        // search stops there.
        QCOMPARE(mon.count(u("开始检测: COM-3")), 7);
    } else {
        // Nothing but echoes: the selections stay as they were.
        QCOMPARE(r.combo("ComboPort")->currentText(), QStringLiteral("COM2"));
        QCOMPARE(r.combo("Combt")->currentText(), QStringLiteral("300"));
        // Port numbers that cannot be opened are gone through as well: COM16 does not exist on
        // this rig and is still reported, as a timeout.
        QVERIFY(mon.contains(u("完成检测: COM-16, 波特率 = 300, 通讯超时\r\n")));
    }
}

void TestFrmMain::afterSearchRepliesAreLeftAlone() {
    Rig r;
    r.make();
    r.click("Command1");
    QVERIFY(r.runUntil([&] { return r.button("Command1")->isEnabled(); }, kSearchLimit));
    r.open(0, 5);
    QCOMPARE(r.openPort(), 1);
    const QString before = r.w->monitorText();
    // A valid answer for relay 1, sent without a request. After a search it is neither logged nor
    // decoded.
    r.io.feed(1, bytesOf("00 03 02 00 01 44 44"));
    r.clock.advance(2000);
    QCOMPARE(r.w->monitorText(), before);
    QCOMPARE(r.ind("RY1")->fillColor(), 0x404040);
    // The seven bytes are not thrown away but wait in the receive buffer.
    QCOMPARE(r.w->oComm()->DataLen(), 7);
    // The next command's reply is taken together with them and fails the CRC test.
    r.click("Command28");
    const QString sent = r.w->monitorText();
    r.io.feed(1, bytesOf("00 03 02 00 01 44 44"));
    r.clock.advance(2000);
    // Old and new bytes, 14 in all, were taken together. That emptied the buffer although the
    // check failed, so the command after this one starts with a clean one.
    QCOMPARE(r.w->oComm()->DataLen(), 0);
    QCOMPARE(r.w->monitorText(), sent);
    QCOMPARE(r.ind("RY1")->fillColor(), 0x404040);
}

void TestFrmMain::secondSearchReplacesFirst() {
    Rig r;
    r.make();
    r.click("Command1");
    r.clock.advance(1500);
    // QPointer turns null when the object is deleted, so the test can ask whether the first search
    // still exists without touching freed memory.
    QPointer<cAutoComm> first = r.w->oAC();
    QVERIFY(first);
    // The button is disabled during a search. Enabling it by hand is what makes a second start
    // possible while the first is running.
    r.button("Command1")->setEnabled(true);
    r.click("Command1");
    QPointer<cAutoComm> second = r.w->oAC();
    QVERIFY(second && second != first);
    // The first one no longer reaches the window, and it goes at the next turn of the event loop.
    QVERIFY(first);
    const QString before = r.w->monitorText();
    // Raised directly on the old object, with a port and rate no real search would report. If the
    // window were still connected, a line would appear or the new search would be taken as
    // finished.
    emit first->StartDetect(99, 1234);
    emit first->AllOK();
    QCOMPARE(r.w->monitorText(), before);
    QVERIFY(!r.button("Command1")->isEnabled());
    QCOMPARE(r.w->oAC(), second.data());
    // Delivers the pending deletions by themselves, without running the event loop, so the object
    // goes at exactly this point.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!first);
    // Placed after the change of search, so it is the second search that finds it.
    placeModule(r, 4, 115200);
    QVERIFY(r.runUntil([&] { return r.button("Command1")->isEnabled(); }, kSearchLimit));
    QCOMPARE(r.combo("ComboPort")->currentText(), QStringLiteral("COM4"));
    QCOMPARE(r.combo("Combt")->currentText(), QStringLiteral("115200"));
    // One closing line although two searches were started: the replaced one ends without a word.
    QCOMPARE(r.w->monitorText().count(u("检测完成!")), 1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!second);
}

void TestFrmMain::unloadDuringSearch() {
    Rig r;
    r.make();
    r.click("Command1");
    r.clock.advance(1500);
    QPointer<cAutoComm> ac = r.w->oAC();
    QVERIFY(ac);
    // Closing the window drops the search and the port object at once. The search itself is
    // deleted later, as the last lines check.
    QVERIFY(r.w->close());
    QVERIFY(!r.w->oAC());
    QVERIFY(!r.w->oComm());
    QCOMPARE(r.openPort(), 0);
    const QString before = r.w->monitorText();
    r.clock.advance(60000);   // nothing ticks into a released detector
    QCOMPARE(r.w->monitorText(), before);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!ac);
}

void TestFrmMain::buttonsAfterUnload() {
    // Shown again after its unload, the window has no port object: the
    // buttons must stay harmless.
    Rig r;
    r.make();
    // The unload releases the port object, and showing the window again does not bring it back.
    // The clicks below therefore meet a window without one.
    QVERIFY(r.w->close());
    r.w->Show();
    r.click("cmdOpenPort");
    r.click("Command28");
    r.click("Command1");
    r.click("cmdClosePort");
    // Gives simulated time to anything a click might have started, so the checks would also catch
    // a delayed write or open.
    r.clock.advance(5000);
    QVERIFY(!r.w->oComm());
    QVERIFY(!r.w->oAC());
    QCOMPARE(r.openPort(), 0);
    QCOMPARE(r.io.count("write"), 0);
}

// ---------------------------------------------------------------------------
// Failed sends

void TestFrmMain::failedSend_data() {
    // Two ways to fail: an error code in place of the write's result, or a write that succeeds but
    // puts out fewer bytes than asked. 0 and -1 switch them off.
    QTest::addColumn<int>("failure");      // what the write returns instead, 0: none
    QTest::addColumn<int>("writeLimit");   // >= 0: bytes the write puts out at most
    QTest::addColumn<QString>("reason");   // empty: the frame went out
    QTest::newRow("whole frame") << 0 << -1 << QString();
    QTest::newRow("device gone") << int(SIO_HANGUP) << -1 << u("设备已断开");
    QTest::newRow("device file gone") << int(SIO_NODEVICE) << -1 << u("设备已断开");
    QTest::newRow("port no longer open") << int(SIO_NOTOPEN) << -1 << u("设备已断开");
    QTest::newRow("write timed out") << int(SIO_TIMEOUT) << -1 << u("写超时");
    // The frame has six bytes and two of checksum. Three of them went out, so something is on the
    // line and an answer is still awaited; with none, as in the next row, it is not.
    QTest::newRow("3 of 8 bytes") << 0 << 3 << u("只写出 3 字节");
    QTest::newRow("no byte") << 0 << 0 << u("只写出 0 字节");
    QTest::newRow("other system error") << int(SIO_FAIL) << -1 << u("写入出错");
}

void TestFrmMain::failedSend() {
    QFETCH(int, failure);
    QFETCH(int, writeLimit);
    QFETCH(QString, reason);
    Rig r;
    r.make();
    r.open(0, 5);
    if (failure) r.io.failOp["write"] = failure;
    r.io.writeLimit = writeLimit;
    QSignalSpy sent(r.w->oComm(), &cComm::OnSend);
    const QString before = r.w->monitorText();
    r.click("Command28");

    const ByteArray frame = frameOf("00 03 00 3C 00 01");
    QCOMPARE(sent.count(), 1);   // raised whatever the outcome
    // The port layer records the frame as it was handed over, even where the row lets fewer bytes
    // or none go out.
    QCOMPARE(r.io.writes(1), std::vector<ByteArray>{frame});
    // The bytes are logged in either case; a failure has another heading and adds the reason in
    // brackets behind the frame.
    const QString line = reason.isEmpty() ? u("发送: \r\n") + hexOf(frame)
                                          : u("发送失败: \r\n") + hexOf(frame) + u(" (") + reason + u(")");
    QCOMPARE(r.w->monitorText(), before + line + QStringLiteral("\r\n"));
    QVERIFY(r.sink.boxes.isEmpty());
    QCOMPARE(r.w->PendingKind(), CommandSet::Relay1);
    // An answer is awaited only when something went out.
    QCOMPARE(r.w->awaitingAnswer(), failure == 0 && writeLimit != 0);

    // The kind stays as for a send: an answer that still comes is decoded.
    r.io.failOp.clear();
    r.io.feed(1, bytesOf("00 03 02 00 01 44 44"));
    r.clock.advance(1000);
    QCOMPARE(r.ind("RY1")->fillColor(), 255);
    QVERIFY(r.w->monitorText().endsWith(u("接收: \r\n00 03 02 00 01 44 44\r\n")));
}

// ---------------------------------------------------------------------------
// The trace and the controls

void TestFrmMain::appendedLinesCannotBeUndone() {
    Rig r;
    r.make();
    auto* mon = r.get<QPlainTextEdit>("txtMonitor");
    // Tells whether the menu offers undo, and uses it if so. The menu is built anew each time
    // because its entries reflect the state at that moment.
    auto undoAction = [&] {
        std::unique_ptr<QMenu> menu(r.w->createMonitorMenu(QPoint(2, 2)));
        QAction* a = menu->findChild<QAction*>(QStringLiteral("edit-undo"));
        const bool enabled = a && a->isEnabled();
        if (enabled) a->trigger();
        return enabled;
    };

    // Lines the program appended: neither Ctrl+Z nor the menu takes them back.
    r.open(0, 5);
    r.click("Command28");
    r.w->AppendMonitor(u("检测完成!"));
    // Holds appended lines from a command as well as from a direct call; both have to survive the
    // attempts that follow.
    const QString trace = r.w->monitorText();
    QTest::keyClick(mon, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(r.w->monitorText(), trace);
    QVERIFY(!undoAction());
    QCOMPARE(r.w->monitorText(), trace);

    // Text the operator types can be undone, by the key and by the menu.
    mon->moveCursor(QTextCursor::End);
    QTest::keyClicks(mon, QStringLiteral("abc"));
    QCOMPARE(r.w->monitorText(), trace + QStringLiteral("abc"));
    QTest::keyClick(mon, Qt::Key_Z, Qt::ControlModifier);
    // One undo takes back the whole run of typed letters and stops at the appended lines in front
    // of it.
    QCOMPARE(r.w->monitorText(), trace);
    QTest::keyClicks(mon, QStringLiteral("de"));
    QVERIFY(undoAction());
    QCOMPARE(r.w->monitorText(), trace);

    // Typed text followed by an appended line: the line stays, and so does
    // what came before it.
    QTest::keyClicks(mon, QStringLiteral("x"));
    // An append closes the undo history: afterwards not even the letter typed before it can be
    // taken back, since undoing across the appended line would damage the trace.
    r.w->AppendMonitor(QStringLiteral("L2"));
    const QString after = r.w->monitorText();
    QCOMPARE(after, trace + QStringLiteral("xL2\r\n"));
    QTest::keyClick(mon, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(r.w->monitorText(), after);

    // Nor does CLR's clearing come back.
    r.click("Command23");
    // The clearing counts as a change made by the program, so the old trace does not return by
    // undo either.
    QTest::keyClick(mon, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(r.w->monitorText(), QStringLiteral(" "));
    QVERIFY(!undoAction());
}

void TestFrmMain::frameTooltipOnlyOverFrame() {
    Rig r;
    r.make();
    QVERIFY(QTest::qWaitForWindowExposed(r.w.get()));
    auto tipAt = [](QWidget* w, QPoint pos) {
        QToolTip::hideText();
        // The event is sent directly, without moving a mouse or waiting for the usual delay. Qt
        // passes an unhandled tooltip event on to the parent widget, which is how a button without
        // a tip could end up showing its frame's.
        QHelpEvent e(QEvent::ToolTip, pos, w->mapToGlobal(pos));
        QApplication::sendEvent(w, &e);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    auto* frame2 = r.get<QGroupBox>("Frame2");
    // None of the relay group's controls shows the frame's tooltip.
    const QList<QWidget*> inside = frame2->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    // Six relays with on, off and read give 18 buttons, plus the two for all relays. The count
    // guards against a loop that checks too little.
    QCOMPARE(inside.size(), 26);   // 20 buttons, 6 indicators
    for (QWidget* c : inside) {
        QVERIFY2(tipAt(c, QPoint(3, 3)).isEmpty(), qPrintable(c->objectName()));
    }
    // The frame itself does, between its controls.
    QVERIFY(!frame2->childAt(QPoint(230, 230)));
    // The point is right of the last button in the bottom row, which ends at x 200, and below the
    // last lamp, which ends at y 208. So it belongs to the frame itself.
    QCOMPARE(tipAt(frame2, QPoint(230, 230)), QStringLiteral("(-12.8-12.7)"));
    // Controls with tooltips of their own keep them.
    QCOMPARE(tipAt(r.combo("Combt"), QPoint(3, 3)), u("不支持43000"));
    QCOMPARE(tipAt(r.combo("bt"), QPoint(3, 3)), u("不支持43000"));
    QCOMPARE(tipAt(r.button("Command1"), QPoint(3, 3)), u("请先关闭串口"));
    QCOMPARE(tipAt(r.combo("ComboPort"), QPoint(3, 3)), u("COM1 → /dev/fake1"));
    QToolTip::hideText();
}

void TestFrmMain::wheelOverClosedList_data() {
    QTest::addColumn<QString>("list");
    QTest::newRow("ComboPort") << "ComboPort";
    QTest::newRow("Combt") << "Combt";
    QTest::newRow("bt") << "bt";
}

void TestFrmMain::wheelOverClosedList() {
    QFETCH(QString, list);
    Rig r;
    r.make();
    QVERIFY(QTest::qWaitForWindowExposed(r.w.get()));
    QComboBox* c = r.combo(list.toLatin1().constData());
    // Leaves an entry on either side, so a wheel turn in both directions would have somewhere to
    // go. Even the port list with its three entries reaches position 2.
    c->setCurrentIndex(1);
    auto wheel = [c](int dy) {
        const QPointF pos(5, 5);
        // 120 is one notch of a usual wheel; a negative value turns towards the operator and would
        // select the next entry.
        QWheelEvent e(pos, c->mapToGlobal(pos), QPoint(), QPoint(0, dy), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QApplication::sendEvent(c, &e);
    };
    // Without the focus: neither way changes the selection, nor takes the focus.
    QTRY_VERIFY(r.get<QPlainTextEdit>("txtMonitor")->hasFocus());
    wheel(-120);
    QCOMPARE(c->currentIndex(), 1);
    wheel(120);
    QCOMPARE(c->currentIndex(), 1);
    QVERIFY(!c->hasFocus());
    // A list the operator has put the focus in still follows the wheel.
    c->setFocus();
    QTRY_VERIFY(c->hasFocus());
    wheel(-120);
    // The same turn that was ignored before now moves one entry on, so it is the focus alone that
    // makes the difference.
    QCOMPARE(c->currentIndex(), 2);
}

void TestFrmMain::saveMonitor() {
    Rig r;
    QStringList asked;
    QString answer;
    MainWindowEnv env = r.env();
    // Takes the place of the file dialog: it notes which window was named as parent and returns
    // the path set by the test. An empty path means the operator cancelled.
    env.pickSaveFile = [&](QWidget* parent) {
        asked << (parent == r.w.get() ? QStringLiteral("window") : QStringLiteral("other"));
        return answer;
    };
    // Built by hand, because make() uses the plain environment without this function.
    r.w = std::make_unique<frmMain>(env);
    r.w->Show();
    r.open(0, 5);
    r.click("Command28");
    QTest::keyClicks(r.get<QPlainTextEdit>("txtMonitor"), QStringLiteral("typed"));
    auto save = [&] {
        // The menu belongs to this block and is deleted at its end. trigger() does its work before
        // it returns, so saving is finished by then.
        std::unique_ptr<QMenu> menu(r.w->createMonitorMenu(QPoint(2, 2)));
        QAction* a = menu->findChild<QAction*>(QStringLiteral("saveMonitor"));
        QVERIFY(a);
        QCOMPARE(a->text(), u("保存..."));
        QCOMPARE(menu->actions().constLast(), a);
        a->trigger();
    };

    // The operator cancels the dialog: nothing happens.
    const QString text = r.w->monitorText();
    save();
    QCOMPARE(asked, QStringList{QStringLiteral("window")});
    QVERIFY(r.sink.boxes.isEmpty());

    // Saved: the monitor's text, UTF-8, CR LF; an existing file is replaced.
    answer = r.dir.filePath(QStringLiteral("trace.txt"));
    {
        QFile old(answer);
        QVERIFY(old.open(QIODevice::WriteOnly));
        // Saving has to replace the file and not write over its beginning; anything left of the
        // old content would break the comparison of the bytes.
        old.write("older and longer content than the trace has, by far, so that a tail would show...........");
    }
    save();
    QCOMPARE(asked.size(), 2);
    QFile f(answer);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    QCOMPARE(bytes, text.toUtf8());
    QVERIFY(bytes.startsWith(u("本软件不支持43000波特率\r\n").toUtf8()));
    QVERIFY(bytes.contains((u("发送: \r\n") + hexOf(frameOf("00 03 00 3C 00 01")) + u("\r\ntyped")).toUtf8()));
    // Equal counts mean that each line feed has a carriage return before it, so no bare line feed
    // got into the file.
    QCOMPARE(bytes.count('\n'), bytes.count("\r\n"));
    QCOMPARE(r.w->monitorText(), text);
    QVERIFY(r.sink.boxes.isEmpty());
}

void TestFrmMain::saveMonitorFails_data() {
    QTest::addColumn<QString>("where");
    QTest::addColumn<int>("sizeLimit");   // >= 0: files may grow to this many bytes (a full disk)
    // The folder does not exist and must not be created by the attempt; the listing at the end
    // would show it.
    QTest::newRow("folder missing") << "missing/trace.txt" << -1;
    QTest::newRow("path is a folder") << "folder" << -1;
    // The old content is longer than 8 bytes, so a save that emptied the file before writing would
    // be noticed as loss of the old trace.
    QTest::newRow("disk full: the old file stays") << "old.txt" << 8;
}

void TestFrmMain::saveMonitorFails() {
    QFETCH(QString, where);
    QFETCH(int, sizeLimit);
    Rig r;
    QVERIFY(QDir(r.dir.path()).mkdir(QStringLiteral("folder")));
    const QByteArray old = "the trace saved before, longer than the limit";
    {
        QFile f(r.dir.filePath(QStringLiteral("old.txt")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(old), old.size());
    }
    const QString path = r.dir.filePath(where);
    MainWindowEnv env = r.env();
    env.pickSaveFile = [&](QWidget*) { return path; };
    r.w = std::make_unique<frmMain>(env);
    r.w->Show();
    const QString text = r.w->monitorText();
    // Taken after the window has loaded, so the comparison at the end concerns the save alone and
    // would show a temporary file left behind.
    const QStringList before = QDir(r.dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    std::unique_ptr<QMenu> menu(r.w->createMonitorMenu(QPoint(2, 2)));
    {
        // Writes beyond the limit fail (EFBIG, as ENOSPC on a full disk).
        rlimit saved{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
        // Going over the file size limit raises this signal, which by default ends the process.
        // Ignored, it lets the write fail with an error that the window can handle.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        if (sizeLimit >= 0) {
            // Only the soft limit goes down. The hard one keeps its value, so the old limit can be
            // set again without special rights.
            const rlimit limited{static_cast<rlim_t>(sizeLimit), saved.rlim_max};
            QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
        }
        menu->findChild<QAction*>(QStringLiteral("saveMonitor"))->trigger();
        // Restored at once, because the limit holds for the whole process and would also hit files
        // written later, the test log among them.
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &saved), 0);
        std::signal(SIGXFSZ, oldHandler);
    }
    QFile oldFile(r.dir.filePath(QStringLiteral("old.txt")));
    // Checked in every row: no failure may touch the file saved earlier, whichever path was asked
    // for.
    QVERIFY(oldFile.open(QIODevice::ReadOnly));
    QCOMPARE(oldFile.readAll(), old);
    QCOMPARE(r.sink.boxes.size(), 1);
    QCOMPARE(r.sink.boxes[0].text, u("无法保存文件:\r\n") + QDir::toNativeSeparators(path));
    QVERIFY(r.sink.boxes[0].title.isEmpty());
    QVERIFY(r.sink.boxes[0].icon);
    QCOMPARE(r.w->monitorText(), text);
    QCOMPARE(QDir(r.dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
    // When the path is a folder, nothing may be put into it; the listing above covers only the
    // level where the folder itself lies.
    QVERIFY(QDir(r.dir.filePath(QStringLiteral("folder"))).isEmpty());
}

void TestFrmMain::portListRelists() {
    // No port at start: the box, an empty list.
    Rig r(std::set<int>{});
    r.make();
    QComboBox* list = r.combo("ComboPort");
    QCOMPARE(list->count(), 0);
    QCOMPARE(r.sink.boxes.size(), 1);
    auto entries = [list] {
        QStringList out;
        for (int i = 0; i < list->count(); ++i) out << list->itemText(i);
        return out;
    };
    // Opening the list is what starts the new listing; it is closed at once, as its entries stay
    // afterwards.
    auto openList = [list] {
        list->showPopup();
        list->hidePopup();
    };

    // An adapter plugged in later appears when the list is opened.
    r.io.openable = {3, 4};
    openList();
    // The extra parentheses keep the preprocessor from splitting the braces at their comma into
    // further macro arguments.
    QCOMPARE(entries(), (QStringList{"COM3", "COM4"}));
    // Ports that appear are offered but none is chosen for the operator, unlike at a first load,
    // where entry 0 is selected.
    QCOMPARE(list->currentIndex(), -1);
    list->setCurrentIndex(1);

    // The selected port stays selected while it is present.
    r.io.openable = {1, 4, 7};
    openList();
    QCOMPARE(entries(), (QStringList{"COM1", "COM4", "COM7"}));
    // The selection follows the port and not the position; COM1 and COM7 are new around it.
    QCOMPARE(list->currentText(), QStringLiteral("COM4"));
    QCOMPARE(list->toolTip(), u("COM4 → /dev/fake4"));

    // Gone: no selection, and the open button does nothing.
    r.io.openable = {1, 7};
    openList();
    QCOMPARE(entries(), (QStringList{"COM1", "COM7"}));
    QCOMPARE(list->currentIndex(), -1);
    QVERIFY(list->toolTip().isEmpty());
    // Listing tries each port by opening it, so the count is cleared before the press is checked.
    r.io.clearCalls();
    r.click("cmdOpenPort");
    QCOMPARE(r.io.count("open"), 0);
    QCOMPARE(r.sink.boxes.size(), 1);   // no further box
}

void TestFrmMain::portListLeftAlone_data() {
    QTest::addColumn<QString>("state");
    QTest::newRow("port open") << "open";
    QTest::newRow("search running") << "search";
}

void TestFrmMain::portListLeftAlone() {
    QFETCH(QString, state);
    Rig r;
    r.make();
    QComboBox* list = r.combo("ComboPort");
    if (state == QLatin1String("open")) {
        r.open(1, 5);
        QVERIFY(r.w->oComm()->PortOpen());
    } else {
        // Position 1 is COM3, the same port as in the other branch, so both rows share the checks
        // at the end.
        list->setCurrentIndex(1);
        r.click("Command1");
        QVERIFY(r.w->oAC());
    }
    // A new listing would leave COM9 as the sole entry. Three entries and COM3 below mean that
    // none took place.
    r.io.openable = {9};
    r.io.clearCalls();
    list->showPopup();
    list->hidePopup();
    QCOMPARE(list->count(), 3);
    QCOMPARE(list->currentText(), QStringLiteral("COM3"));
    // Not one port was tried. The clock does not move in these lines, so the running search adds
    // no opens of its own to the count.
    QCOMPARE(r.io.count("open"), 0);
}

// Creates a QApplication, as the tests use widgets, and runs the slots. The include below brings
// in the meta-object code, needed because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestFrmMain)
#include "test_frmmain.moc"
