// The main window on simulated time: layout.
#include "FrmMainRig.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QStatusBar>
#include <QStyleFactory>

// Checks the main window's fixed look and starting state: where controls sit, what they say, their
// fonts, tab order, accessible names and indicator states. The table-driven tests take rows from
// the _data function of the same name and look at one control per row, so a failure names that
// control. Every test builds its own Rig with make(false), which creates the window without
// running its load; the two tests that need a shown window show it themselves afterwards. The
// application's style is the one thing shared between tests, so window(), which changes it, also
// puts it back.
class TestFrmMainLayout : public QObject {
    Q_OBJECT
private slots:
    void geometry_data();
    void geometry();
    void texts_data();
    void texts();
    void window_data();
    void window();
    void fonts_data();
    void fonts();
    void initialState();
    void clrLiesOverMonitor();
    void tabOrder();
    void accessibleNames();
    void indicatorStates();
    void fixedProperties();
};

// ---------------------------------------------------------------------------
// Layout

void TestFrmMainLayout::geometry_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("rect");
    // The control's name doubles as the row's name. The rectangle is relative to the parent, not
    // to the form: IN4 at y 112 in Frame3, which itself starts at y 144, lies at y 256 on the
    // form.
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

// Finds the control by object name at whatever depth it sits, then compares the parent before the
// rectangle, because the same numbers inside another frame would mean another place on the form.
void TestFrmMainLayout::geometry() {
    QFETCH(QString, name);
    QFETCH(QString, parent);
    QFETCH(QRect, rect);
    Rig r;
    r.make(false);
    QWidget* c = r.w->findChild<QWidget*>(name);
    QVERIFY(c);
    QCOMPARE(c->parentWidget()->objectName(), parent);
    QCOMPARE(c->geometry(), rect);
}

void TestFrmMainLayout::texts_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("tooltip");
    // A row without a tooltip expects an empty one, so a tooltip that turns up on a control not
    // meant to have one fails too.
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
    // The two rate lists start without a selection, so their current text is empty; these rows are
    // here for the tooltips.
    row("Combt", "", "不支持43000");
    row("bt", "", "不支持43000");
}

// Reads the caption through the accessor of the control's own class, since the widget base class
// has none: a group box has a title, a list its current text.
void TestFrmMainLayout::texts() {
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QString, tooltip);
    Rig r;
    r.make(false);
    QWidget* c = r.w->findChild<QWidget*>(name);
    QVERIFY(c);
    // A control of a class not handled below leaves this empty, so its row fails unless it expects
    // no text. A new kind of control needs a branch of its own here.
    QString actual;
    if (auto* b = qobject_cast<QPushButton*>(c)) actual = b->text();
    else if (auto* l = qobject_cast<QLabel*>(c)) actual = l->text();
    else if (auto* g = qobject_cast<QGroupBox*>(c)) actual = g->title();
    else if (auto* e = qobject_cast<QLineEdit*>(c)) actual = e->text();
    else if (auto* cb = qobject_cast<QComboBox*>(c)) actual = cb->currentText();
    QCOMPARE(actual, text);
    QCOMPARE(c->toolTip(), tooltip);
}

void TestFrmMainLayout::window_data() {
    // Fusion, as on Linux; Windows, whose menu bar asks for a row of space
    // below it (as the native style does under Windows and Wine).
    QTest::addColumn<QString>("style");
    QTest::newRow("Fusion") << QStringLiteral("Fusion");
    QTest::newRow("Windows") << QStringLiteral("Windows");
}

void TestFrmMainLayout::window() {
    QFETCH(QString, style);
    // The name is copied before setStyle, which deletes the style object that was in use.
    const QString before = QApplication::style()->name();
    QApplication::setStyle(QStyleFactory::create(style));
    // The destructor puts the style back even when a failed check returns early. It is declared
    // before the Rig, so the window is destroyed first and the style changes after that.
    struct Restore {
        QString name;
        ~Restore() { QApplication::setStyle(QStyleFactory::create(name)); }
    } restore{before};
    // The window must be built after the style is set, because the heights of its menu bar and
    // status line come from the style.
    Rig r;
    frmMain* w = r.make(false);
    QCOMPARE(w->windowTitle(), u("TQ38 调试软件 WWW.VARNHOLT.EXAMPLE V1.0"));
    // The form keeps its size between the menu bar and the status line; the
    // window grows by the heights the window's layout gives the two, and not
    // a pixel of the form is cut off.
    QWidget* form = r.form();
    QCOMPARE(form->size(), QSize(504, 565));
    QCOMPARE(form->minimumSize(), QSize(504, 565));
    QCOMPARE(form->maximumSize(), QSize(504, 565));
    // Equal minimum, maximum and current sizes mean that the operator cannot resize the window.
    // This is checked before the window is shown, so the size has to be right by then.
    QCOMPARE(w->minimumSize(), w->size());
    QCOMPARE(w->maximumSize(), w->size());
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    // The two heights depend on style and font, so they are measured, not written down. With a bar
    // of 22 and a line of 20, the form would start at y 22, the status line at y 587, and the
    // window would be 607 high.
    const int bar = w->menuBar()->height();
    QVERIFY(bar > 0);
    QCOMPARE(w->menuBar()->geometry(), QRect(0, 0, 504, bar));
    QCOMPARE(form->geometry(), QRect(0, bar, 504, 565));
    const QWidget* status = w->statusBar();
    QCOMPARE(status->objectName(), QStringLiteral("statusLine"));
    const int line = status->height();
    QVERIFY(line > 0);
    QCOMPARE(status->geometry(), QRect(0, bar + 565, 504, line));
    QCOMPARE(w->size(), QSize(504, 565 + bar + line));
    // Pixel for pixel, the window between the menu bar and the status line is the form.
    const QImage whole = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Both pictures are converted to one format because images of different formats compare
    // unequal. The size check below also makes sure that one picture pixel is one form pixel,
    // which the copy at offset bar relies on.
    const QImage alone = form->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(alone.size(), QSize(504, 565));
    QVERIFY(whole.copy(0, bar, 504, 565) == alone);
    const Qt::WindowFlags f = w->windowFlags();
    // A dialog-like frame: the window can be closed but neither minimised nor maximised, which
    // fits its fixed size.
    QVERIFY(f & Qt::WindowCloseButtonHint);
    QVERIFY(!(f & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(f & Qt::WindowMaximizeButtonHint));
    const QStringList both = {QStringLiteral("Combt"), QStringLiteral("bt")};
    for (const QString& n : both) {
        auto* c = w->findChild<QComboBox*>(n);
        QStringList items;
        for (int i = 0; i < c->count(); ++i) items << c->itemText(i);
        // The order matters as much as the values, since other tests select rates by index: 9600
        // is at 5, 43000 at 8 and 115200 at 11.
        QCOMPARE(items, QString::fromLatin1("300 600 1200 2400 4800 9600 19200 38400 43000 56000 57600 115200")
                            .split(QLatin1Char(' ')));
        QVERIFY(!c->isEditable());
    }
}

void TestFrmMainLayout::fonts_data() {
    QTest::addColumn<QString>("name");
    // The values in a row must have exactly the column's type, so whole sizes are written 9.0 and
    // not 9.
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
    // A widget without a font of its own takes its parent's. This row shows that the button keeps
    // 14.25 points inside a frame with a smaller font.
    QTest::newRow("Command8 in 10.5pt frame") << "Command8" << 14.25 << false;
    QTest::newRow("Command12") << "Command12" << 10.5 << false;
    QTest::newRow("Command3") << "Command3" << 14.25 << false;
    QTest::newRow("Command19") << "Command19" << 10.5 << false;
    QTest::newRow("fhGPRSaddr") << "fhGPRSaddr" << 14.25 << false;
    QTest::newRow("bt") << "bt" << 10.5 << false;
    QTest::newRow("Command23") << "Command23" << 14.25 << false;
}

void TestFrmMainLayout::fonts() {
    QFETCH(QString, name);
    QFETCH(qreal, points);
    QFETCH(bool, bold);
    Rig r;
    r.make(false);
    // A search below the window cannot stand in for the form here, so the form comes from the rig;
    // its object name is the one the geometry rows give as parent.
    QWidget* c = name == QLatin1String("frmMain") ? r.form() : r.w->findChild<QWidget*>(name);
    QVERIFY(c);
    // Sizes such as 14.25 are fractions of a point, which the integer pointSize() would round
    // away.
    QCOMPARE(c->font().pointSizeF(), points);
    QCOMPARE(c->font().bold(), bold);
    // The family asked for is compared, not the font the system finds for it, so the test passes
    // on a machine without SimSun. An empty family list gives an empty string and fails.
    QCOMPARE(c->font().families().value(0), QStringLiteral("SimSun"));
}

// Looks at the window twice: as constructed, before its load has run, and again after Show(),
// which creates the port object and gives the polling timer its interval.
void TestFrmMainLayout::initialState() {
    Rig r;
    r.make(false);
    for (const char* n : {"IN1", "IN2", "IN3", "IN4", "RY1", "RY2", "RY3", "RY4", "RY5", "RY6"})
        QCOMPARE(r.ind(n)->fillColor(), 0x404040);
    // Colours are numbers with red in the low byte and blue in the high one: 0xFF0000 is blue, and
    // 255 would be red. The grey 0x404040 above reads the same either way.
    QCOMPARE(Indicator::colorOf(0xFF0000), QColor(0, 0, 255));
    QCOMPARE(r.get<QLabel>("Label5")->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    QCOMPARE(r.requests().PendingKind(), CommandSet::LogOnly);
    QCOMPARE(r.combo("bt")->currentIndex(), -1);
    QVERIFY(r.button("Command1")->isEnabled());
    QVERIFY(r.button("Command28")->isEnabled());
    QCOMPARE(r.get<QLineEdit>("fhGPRSaddr")->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
    QCOMPARE(r.requests().replyTimer().interval(), 300);
    QVERIFY(!r.requests().replyTimer().isEnabled());
    // The interval goes from 0 here to 50 after the load, so together with the missing port object
    // it shows that constructing the window alone does not start the load.
    QCOMPARE(r.timerPCComm().interval(), 0);
    QVERIFY(!r.oComm());

    // After the load: port closed, list and open button usable, close button not.
    r.w->Show();
    QVERIFY(r.oComm());
    QCOMPARE(r.timerPCComm().interval(), 50);
    QVERIFY(r.combo("ComboPort")->isEnabled());
    QVERIFY(r.button("cmdOpenPort")->isEnabled());
    QVERIFY(!r.button("cmdClosePort")->isEnabled());
    QVERIFY(r.button("Command1")->isEnabled());
    QVERIFY(QTest::qWaitForWindowExposed(r.w.get()));
    // The window system hands over the focus some time after the window appears, so this waits
    // instead of comparing once.
    QTRY_COMPARE(QApplication::focusWidget(), r.get<QPlainTextEdit>("txtMonitor"));
    // From the load on, every frame sent is logged.
    r.open(0, 5);
    r.click("Command28");
    // Only the end is compared, because the monitor already holds its opening notices. The final
    // CR LF belongs to the entry, so the next one starts on a new line.
    QVERIFY(r.monitor()->text().endsWith(u("发送: \r\n00 03 00 3C 00 01 45 D7\r\n")));
}

void TestFrmMainLayout::clrLiesOverMonitor() {
    Rig r;
    r.make(false);
    QWidget* clr = r.button("Command23");
    // The point lies inside both controls: CLR covers x 416 to 470 and y 456 to 477, the monitor x
    // 16 to 485 and y 448 to 554. childAt returns the topmost, which must be the button or it
    // could not be clicked.
    QCOMPARE(r.form()->childAt(QPoint(440, 466)), clr);
    const QObjectList& kids = r.form()->children();
    // Siblings are stacked in the order of the child list, later ones on top, so the button has to
    // come after the monitor.
    QVERIFY(kids.indexOf(clr) > kids.indexOf(r.get<QPlainTextEdit>("txtMonitor")));
}

// The controls the Tab key reaches, in order: the monitor first, then the
// groups from the top down, each in reading order, and CLR last.
void TestFrmMainLayout::tabOrder() {
    Rig r;
    r.make(false);
    QStringList order;
    // The chain is a ring through all the window's widgets, labels and frames included, so the
    // walk stops when it is back at the window and keeps those that accept Tab.
    for (QWidget* c = r.w->nextInFocusChain(); c && c != r.w.get(); c = c->nextInFocusChain())
        if (c->focusPolicy() & Qt::TabFocus) order << c->objectName();
    const QString expected =
        QStringLiteral("txtMonitor ComboPort Combt cmdClosePort cmdOpenPort Command1 "
                       "Command8 Command9 Command10 Command11 Command12 "
                       "Command3 Command2 Command28 Command13 Command14 Command29 Command15 Command16 Command30 "
                       "Command17 Command18 Command31 Command25 Command24 Command32 Command27 Command26 Command33 "
                       "Command19 Command22 Command21 fhGPRSaddr Command20 Command6 bt Command7 Command23");
    QCOMPARE(order.join(QLatin1Char(' ')), expected);
}

// Every control has a name for assistive technology that says what it does,
// and no two are alike.
void TestFrmMainLayout::accessibleNames() {
    Rig r;
    r.make(false);
    QMap<QString, QString> names;   // control: name
    for (QWidget* c : r.w->findChildren<QWidget*>()) {
        // Indicators refuse the focus but carry information, so they are taken in beside the
        // controls that Tab reaches.
        const bool control = (c->focusPolicy() & Qt::TabFocus) || qobject_cast<Indicator*>(c);
        // Widgets without an object name and those named qt_ are internal parts of Qt's own
        // controls, which the operator does not meet as separate controls.
        if (!control || c->objectName().isEmpty() || c->objectName().startsWith(QLatin1String("qt_"))) continue;
        names.insert(c->objectName(), c->accessibleName());
    }
    // The 38 controls in the tab order and the 10 indicators IN1 to IN4 and RY1 to RY6. Two
    // controls with the same object name would share one map entry and make the count fall short.
    QCOMPARE(names.size(), 48);
    QSet<QString> seen;
    for (auto it = names.cbegin(); it != names.cend(); ++it) {
        QVERIFY2(!it.value().isEmpty(), qPrintable(it.key()));
        QVERIFY2(!seen.contains(it.value()), qPrintable(it.key() + QLatin1Char(' ') + it.value()));
        seen.insert(it.value());
    }
    const std::pair<const char*, const char*> some[] = {
        {"Command8", "读取输入1"},   {"Command11", "读取输入4"},  {"Command12", "读取所有输入"},
        {"Command3", "继电器1 打开"}, {"Command2", "继电器1 关闭"}, {"Command28", "读取继电器1"},
        {"Command26", "继电器6 关闭"}, {"fhGPRSaddr", "站地址"},      {"bt", "模块波特率"},
        {"txtMonitor", "监视记录"},   {"IN1", "输入1"},             {"RY6", "继电器6"},
        {"cmdOpenPort", "打开串口"},  {"Command23", "清除监视记录"}, {"Command20", "读取站地址"},
    };
    // A name absent from the map gives an empty string, so a renamed control fails here too.
    for (const auto& [name, text] : some) QCOMPARE(names.value(QString::fromLatin1(name)), u(text));
}

// An indicator's state is its accessible description and value (that a change
// is announced on the accessibility bus is checked by test_atspi).
void TestFrmMainLayout::indicatorStates() {
    Rig r;
    r.make(false);
    // The interface is fetched once and asked again after each change, so it must read the
    // indicator's present state and not keep the one it was made with.
    Indicator* in2 = r.ind("IN2");
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(in2);
    QVERIFY(a);
    QCOMPARE(a->role(), QAccessible::StaticText);
    QCOMPARE(a->text(QAccessible::Name), u("输入2"));
    QCOMPARE(a->text(QAccessible::Description), u("未读取"));
    QAccessibleValueInterface* v = a->valueInterface();
    QVERIFY(v);
    // The value has three states: -1 until something has been read, 1 for on and 0 for off. The
    // unread state keeps a grey lamp from passing for one that is off.
    QCOMPARE(v->currentValue().toInt(), -1);

    // 255 is red in the low-byte-first colours and counts as on; 0, which is black, counts as off.
    in2->setFillColor(255);
    QCOMPARE(a->text(QAccessible::Description), u("开"));
    QCOMPARE(v->currentValue().toInt(), 1);
    QVERIFY(a->state().checked);
    in2->setFillColor(0);
    QCOMPARE(a->text(QAccessible::Description), u("关"));
    QCOMPARE(v->currentValue().toInt(), 0);
    QVERIFY(!a->state().checked);
}

void TestFrmMainLayout::fixedProperties() {
    Rig r;
    r.make(false);
    // Twelve is the number of rates in the list, so the open list shows them all without
    // scrolling.
    for (const char* n : {"Combt", "bt"}) QCOMPARE(r.combo(n)->maxVisibleItems(), 12);
    // StrongFocus takes the focus by Tab and click but not by the wheel, so scrolling over a
    // closed list cannot move the focus into it.
    for (const char* n : {"ComboPort", "Combt", "bt"}) QCOMPARE(r.combo(n)->focusPolicy(), Qt::StrongFocus);
    QCOMPARE(r.get<QLabel>("Label5")->alignment(), Qt::AlignCenter);
    auto* monitor = r.get<QPlainTextEdit>("txtMonitor");
    QCOMPARE(monitor->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(monitor->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    // With this policy the text box does not open its built-in menu but signals the request, which
    // leaves room for a menu with entries of its own.
    QCOMPARE(monitor->contextMenuPolicy(), Qt::CustomContextMenu);
    for (const char* n : {"IN1", "RY6"}) QCOMPARE(r.ind(n)->focusPolicy(), Qt::NoFocus);
}

// Supplies main() for this one test class, which makes the file a program of its own. The moc
// include must stay at the end, since the class is declared in this source file and not in a
// header.
QTEST_MAIN(TestFrmMainLayout)
#include "test_frmmain_layout.moc"
