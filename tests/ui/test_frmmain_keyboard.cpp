// The main window on simulated time: with the keyboard alone.
#include "FrmMainRig.h"

#include <QKeyEvent>
#include <QMenu>

namespace {

// The window loaded, shown and active, the focus in the monitor.
bool showActive(Rig& r) {
    r.make();
    if (!QTest::qWaitForWindowActive(r.w.get())) return false;
    return QTest::qWaitFor([&] { return QApplication::focusWidget() == r.get<QPlainTextEdit>("txtMonitor"); });
}

QString focusName() {
    QWidget* f = QApplication::focusWidget();
    return f ? f->objectName() : QStringLiteral("(none)");
}

void press(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QWidget* f = QApplication::focusWidget();
    QVERIFY(f);
    QTest::keyClick(f, key, mods);
}

ByteArray frameOf(CommandSet::Command c) { return FrameCodec::GetFrameForHexString(CommandSet::Entry(c).requestText); }

}   // namespace

class TestFrmMainKeyboard : public QObject {
    Q_OBJECT
private slots:
    void tabFromStart_data();
    void tabFromStart();
    void everyControlReached();
    void typingStaysInTheMonitor();
    void keyPressesButton_data();
    void keyPressesButton();
    void functionKeys();
    void menuMnemonics_data();
    void menuMnemonics();
};

// Tab and Shift+Tab from start-up (port closed: the close button is disabled
// and left out): the port group, the inputs, the relays row by row, the
// address, the device rate, CLR, and back to the monitor.
void TestFrmMainKeyboard::tabFromStart_data() {
    QTest::addColumn<int>("tabs");   // negative: Shift+Tab
    QTest::addColumn<QString>("focus");
    auto row = [](const char* what, int tabs, const char* focus) {
        QTest::newRow(what) << tabs << QString::fromLatin1(focus);
    };
    row("Tab leaves the monitor for the port list", 1, "ComboPort");
    row("host rate", 2, "Combt");
    row("open button", 3, "cmdOpenPort");
    row("search", 4, "Command1");
    row("read input 1", 5, "Command8");
    row("read input 4", 8, "Command11");
    row("read all inputs", 9, "Command12");
    row("relay 1 on", 10, "Command3");
    row("relay 1 off", 11, "Command2");
    row("read relay 1", 12, "Command28");
    row("relay 2 on", 13, "Command13");
    row("read relay 6", 27, "Command33");
    row("all relays on", 28, "Command19");
    row("all relays off", 29, "Command22");
    row("set address", 30, "Command21");
    row("address box", 31, "fhGPRSaddr");
    row("read address", 32, "Command20");
    row("set device rate", 33, "Command6");
    row("device rate list", 34, "bt");
    row("read device rate", 35, "Command7");
    row("CLR", 36, "Command23");
    row("back to the monitor", 37, "txtMonitor");
    row("Shift+Tab leaves the monitor for CLR", -1, "Command23");
    row("Shift+Tab twice", -2, "Command7");
}

void TestFrmMainKeyboard::tabFromStart() {
    QFETCH(int, tabs);
    QFETCH(QString, focus);
    Rig r;
    QVERIFY(showActive(r));
    for (int i = 0; i < std::abs(tabs); ++i) press(Qt::Key_Tab, tabs < 0 ? Qt::ShiftModifier : Qt::NoModifier);
    QCOMPARE(focusName(), focus);
    QVERIFY(!r.monitor()->text().contains(QLatin1Char('\t')));
}

// With the port open every control that is enabled is reached by Tab, once
// in a round, and the round ends in the monitor.
void TestFrmMainKeyboard::everyControlReached() {
    Rig r;
    QVERIFY(showActive(r));
    r.open(0, 5);
    QVERIFY(r.button("cmdClosePort")->isEnabled());
    r.get<QPlainTextEdit>("txtMonitor")->setFocus();
    QStringList reached;
    for (int i = 0; i < 60 && (reached.isEmpty() || reached.last() != QLatin1String("txtMonitor")); ++i) {
        press(Qt::Key_Tab);
        reached << focusName();
    }
    QStringList expected;
    for (QWidget* c : r.w->findChildren<QWidget*>())
        if (c->isEnabled() && c->isVisible() && (c->focusPolicy() & Qt::TabFocus) && !c->focusProxy() &&
            !c->objectName().isEmpty())
            expected << c->objectName();
    QCOMPARE(reached.size(), expected.size());
    for (const QString& name : expected) QCOMPARE(reached.count(name), 1);
}

// Text still goes into the monitor; Tab only moves the focus.
void TestFrmMainKeyboard::typingStaysInTheMonitor() {
    Rig r;
    QVERIFY(showActive(r));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("abc"));
    QVERIFY(r.monitor()->text().contains(QStringLiteral("abc")));
    press(Qt::Key_Tab);
    const QString typed = r.monitor()->text();
    QVERIFY(typed.contains(QStringLiteral("abc")) && !typed.contains(QLatin1Char('\t')));
    QCOMPARE(focusName(), QStringLiteral("ComboPort"));
}

// Space, Enter and Return on the focused button press it: 读取所有 sends its frame.
void TestFrmMainKeyboard::keyPressesButton_data() {
    QTest::addColumn<int>("key");
    QTest::newRow("Space") << int(Qt::Key_Space);
    QTest::newRow("Return") << int(Qt::Key_Return);
    QTest::newRow("Enter (keypad)") << int(Qt::Key_Enter);
}

void TestFrmMainKeyboard::keyPressesButton() {
    QFETCH(int, key);
    Rig r;
    QVERIFY(showActive(r));
    r.open(0, 5);
    const int port = r.openPort();
    QVERIFY(port > 0);
    r.get<QPlainTextEdit>("txtMonitor")->setFocus();
    // Port list and open button are disabled now: Tab goes rate, close, ... ; find 读取所有.
    for (int i = 0; i < 40 && focusName() != QLatin1String("Command12"); ++i) press(Qt::Key_Tab);
    QCOMPARE(focusName(), QStringLiteral("Command12"));
    QVERIFY(r.io.writes(port).empty());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key),
                    key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    const std::vector<ByteArray> writes = r.io.writes(port);
    QCOMPARE(writes.size(), std::size_t(1));
    QCOMPARE(writes.front(), frameOf(CommandSet::Command::ReadAllInputs));
}

// F1 opens 使用说明 wherever the focus is; F5 starts live reading with the
// port open and stops it again, and with the port closed starts nothing.
void TestFrmMainKeyboard::functionKeys() {
    Rig r;
    QVERIFY(showActive(r));
    press(Qt::Key_F1);
    QCOMPARE(r.sink.boxes.size(), 1);
    QCOMPARE(r.sink.boxes.front().title, QString::fromUtf8("使用说明"));
    press(Qt::Key_F5);
    QVERIFY(!r.live().running());
    r.open(0, 5);
    QVERIFY(r.openPort() > 0);
    r.get<QPlainTextEdit>("txtMonitor")->setFocus();
    press(Qt::Key_F5);
    QVERIFY(r.live().running());
    press(Qt::Key_F5);
    QVERIFY(!r.live().running());
}

// Alt with a menu's mnemonic opens that menu.
void TestFrmMainKeyboard::menuMnemonics_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("menu");
    QTest::newRow("Alt+F 文件") << int(Qt::Key_F) << QStringLiteral("menuFile");
    QTest::newRow("Alt+T 工具") << int(Qt::Key_T) << QStringLiteral("menuTools");
    QTest::newRow("Alt+H 帮助") << int(Qt::Key_H) << QStringLiteral("menuHelp");
}

void TestFrmMainKeyboard::menuMnemonics() {
    QFETCH(int, key);
    QFETCH(QString, menu);
    Rig r;
    QVERIFY(showActive(r));
    auto* m = r.w->findChild<QMenu*>(menu);
    QVERIFY(m);
    QVERIFY(!m->isVisible());
    press(Qt::Key(key), Qt::AltModifier);
    QTRY_VERIFY(m->isVisible());
    m->close();
}

QTEST_MAIN(TestFrmMainKeyboard)
#include "test_frmmain_keyboard.moc"
