// The main window on simulated time: layout, the monitor and its controls.
#include "FrmMainRig.h"

class TestFrmMainLayout : public QObject {
    Q_OBJECT
private slots:
    void geometry_data();
    void geometry();
    void texts_data();
    void texts();
    void window();
    void fonts_data();
    void fonts();
    void initialState();
    void clrLiesOverMonitor();
    void tabOrder();
    void fixedProperties();
    void monitorInitialText();
    void clrThenAppend();
    void typedTextStays();
    void appendScrollsToEnd();
    void btGuard_data();
    void btGuard();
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

void TestFrmMainLayout::geometry_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("rect");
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
    row("Combt", "", "不支持43000");
    row("bt", "", "不支持43000");
}

void TestFrmMainLayout::texts() {
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QString, tooltip);
    Rig r;
    r.make(false);
    QWidget* c = r.w->findChild<QWidget*>(name);
    QVERIFY(c);
    QString actual;
    if (auto* b = qobject_cast<QPushButton*>(c)) actual = b->text();
    else if (auto* l = qobject_cast<QLabel*>(c)) actual = l->text();
    else if (auto* g = qobject_cast<QGroupBox*>(c)) actual = g->title();
    else if (auto* e = qobject_cast<QLineEdit*>(c)) actual = e->text();
    else if (auto* cb = qobject_cast<QComboBox*>(c)) actual = cb->currentText();
    QCOMPARE(actual, text);
    QCOMPARE(c->toolTip(), tooltip);
}

void TestFrmMainLayout::window() {
    Rig r;
    frmMain* w = r.make(false);
    QCOMPARE(w->windowTitle(), u("TQ38 调试软件 WWW.VARNHOLT.EXAMPLE V1.0"));
    QCOMPARE(w->size(), QSize(504, 565));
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
        QCOMPARE(items, QString::fromLatin1("300 600 1200 2400 4800 9600 19200 38400 43000 56000 57600 115200")
                            .split(QLatin1Char(' ')));
        QVERIFY(!c->isEditable());
    }
}

void TestFrmMainLayout::fonts_data() {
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
    QWidget* c = name == QLatin1String("frmMain") ? r.w.get() : r.w->findChild<QWidget*>(name);
    QVERIFY(c);
    QCOMPARE(c->font().pointSizeF(), points);
    QCOMPARE(c->font().bold(), bold);
    QCOMPARE(c->font().families().value(0), QStringLiteral("SimSun"));
}

void TestFrmMainLayout::initialState() {
    Rig r;
    r.make(false);
    for (const char* n : {"IN1", "IN2", "IN3", "IN4", "RY1", "RY2", "RY3", "RY4", "RY5", "RY6"})
        QCOMPARE(r.ind(n)->fillColor(), 0x404040);
    QCOMPARE(Indicator::colorOf(0xFF0000), QColor(0, 0, 255));
    QCOMPARE(r.get<QLabel>("Label5")->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    QCOMPARE(r.w->PendingKind(), CommandSet::LogOnly);
    QCOMPARE(r.combo("bt")->currentIndex(), -1);
    QVERIFY(r.button("Command1")->isEnabled());
    QVERIFY(r.button("Command28")->isEnabled());
    QCOMPARE(r.get<QLineEdit>("fhGPRSaddr")->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
    QCOMPARE(r.w->Timer1()->interval(), 300);
    QVERIFY(!r.w->Timer1()->isEnabled());
    QCOMPARE(r.w->timerPCComm()->interval(), 0);
    QVERIFY(!r.w->oComm());

    // After the load: port closed, list and open button usable, close button not.
    r.w->Show();
    QVERIFY(r.w->AllowMonitor());
    QVERIFY(r.w->oComm());
    QCOMPARE(r.w->timerPCComm()->interval(), 50);
    QVERIFY(r.combo("ComboPort")->isEnabled());
    QVERIFY(r.button("cmdOpenPort")->isEnabled());
    QVERIFY(!r.button("cmdClosePort")->isEnabled());
    QVERIFY(r.button("Command1")->isEnabled());
    QVERIFY(QTest::qWaitForWindowExposed(r.w.get()));
    QTRY_COMPARE(QApplication::focusWidget(), r.get<QPlainTextEdit>("txtMonitor"));
}

void TestFrmMainLayout::clrLiesOverMonitor() {
    Rig r;
    r.make(false);
    QWidget* clr = r.button("Command23");
    QCOMPARE(r.w->childAt(QPoint(440, 466)), clr);
    const QObjectList& kids = r.w->children();
    QVERIFY(kids.indexOf(clr) > kids.indexOf(r.get<QPlainTextEdit>("txtMonitor")));
}

// The controls the Tab key reaches, in order: the monitor first, then the
// groups from the top down, each in reading order.
void TestFrmMainLayout::tabOrder() {
    Rig r;
    r.make(false);
    QStringList order;
    for (QWidget* c = r.w->nextInFocusChain(); c && c != r.w.get(); c = c->nextInFocusChain())
        if (c->focusPolicy() & Qt::TabFocus) order << c->objectName();
    const QString expected =
        QStringLiteral("txtMonitor Command23 ComboPort Combt cmdClosePort cmdOpenPort Command1 "
                       "Command8 Command9 Command10 Command11 Command12 "
                       "Command3 Command2 Command28 Command13 Command14 Command29 Command15 Command16 Command30 "
                       "Command17 Command18 Command31 Command25 Command24 Command32 Command27 Command26 Command33 "
                       "Command19 Command22 Command21 fhGPRSaddr Command20 Command6 bt Command7");
    QCOMPARE(order.join(QLatin1Char(' ')), expected);
}
void TestFrmMainLayout::fixedProperties() {
    Rig r;
    r.make(false);
    for (const char* n : {"Combt", "bt"}) QCOMPARE(r.combo(n)->maxVisibleItems(), 12);
    for (const char* n : {"ComboPort", "Combt", "bt"}) QCOMPARE(r.combo(n)->focusPolicy(), Qt::StrongFocus);
    QCOMPARE(r.get<QLabel>("Label5")->alignment(), Qt::AlignCenter);
    auto* monitor = r.get<QPlainTextEdit>("txtMonitor");
    QCOMPARE(monitor->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(monitor->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QCOMPARE(monitor->contextMenuPolicy(), Qt::CustomContextMenu);
    for (const char* n : {"IN1", "RY6"}) QCOMPARE(r.ind(n)->focusPolicy(), Qt::NoFocus);
}

// ---------------------------------------------------------------------------
// Monitor and the bt guard

void TestFrmMainLayout::monitorInitialText() {
    Rig r;
    r.make(false);
    QCOMPARE(r.w->monitorText(), u("本软件不支持43000波特率\r\n自动查找功能只能接一个设备\r\n"));
    r.w->AppendMonitor(u("发送: \r\n00 03"));
    QCOMPARE(r.w->monitorText(), u("本软件不支持43000波特率\r\n自动查找功能只能接一个设备\r\n发送: \r\n00 03\r\n"));
}

void TestFrmMainLayout::clrThenAppend() {
    Rig r;
    r.make(false);
    r.w->AppendMonitor(QStringLiteral("x"));
    r.click("Command23");
    QCOMPARE(r.w->monitorText(), QStringLiteral(" "));
    r.w->AppendMonitor(u("检测完成!"));
    QCOMPARE(r.w->monitorText(), u(" 检测完成!\r\n"));
}

void TestFrmMainLayout::typedTextStays() {
    Rig r;
    r.make(false);
    r.click("Command23");
    auto* mon = r.get<QPlainTextEdit>("txtMonitor");
    mon->moveCursor(QTextCursor::End);
    QTest::keyClicks(mon, QStringLiteral("abc"));
    r.w->AppendMonitor(QStringLiteral("L1"));
    QTest::keyClicks(mon, QStringLiteral("d"));
    r.w->AppendMonitor(QStringLiteral("L2"));
    QCOMPARE(r.w->monitorText(), QStringLiteral(" abcL1\r\ndL2\r\n"));
}

void TestFrmMainLayout::appendScrollsToEnd() {
    Rig r;
    r.make();
    auto* mon = r.get<QPlainTextEdit>("txtMonitor");
    for (int i = 0; i < 200; ++i) r.w->AppendMonitor(QStringLiteral("line %1").arg(i));
    QCOMPARE(mon->textCursor().position(), mon->document()->characterCount() - 1);
    QCOMPARE(mon->verticalScrollBar()->value(), mon->verticalScrollBar()->maximum());
    QVERIFY(mon->verticalScrollBar()->maximum() > 0);
}

void TestFrmMainLayout::btGuard_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("program selects 8") << "program";
    QTest::newRow("user steps onto 43000") << "key";
    QTest::newRow("user picks 43000 from the popup") << "activated";
    QTest::newRow("validation on focus out") << "focusout";
}

void TestFrmMainLayout::btGuard() {
    QFETCH(QString, how);
    Rig r;
    r.make();
    QComboBox* bt = r.combo("bt");
    QSignalSpy changes(bt, &QComboBox::currentIndexChanged);
    if (how == QLatin1String("program")) {
        bt->setCurrentIndex(8);
    } else if (how == QLatin1String("key")) {
        bt->setCurrentIndex(7);
        bt->setFocus();
        QTest::keyClick(bt, Qt::Key_Down);
    } else if (how == QLatin1String("activated")) {
        bt->showPopup();
        QAbstractItemView* view = bt->view();
        QTRY_VERIFY(view->isVisible());
        const QModelIndex idx = view->model()->index(8, 0);
        view->setCurrentIndex(idx);
        QTest::keyClick(view, Qt::Key_Return);
    } else {
        bt->setFocus();
        QTRY_VERIFY(bt->hasFocus());
        bt->blockSignals(true);
        bt->setCurrentIndex(8);
        bt->blockSignals(false);
        r.button("Command7")->setFocus();
        QTRY_VERIFY(!bt->hasFocus());
    }
    QCOMPARE(bt->currentIndex(), 5);
    QCOMPARE(bt->currentText(), QStringLiteral("9600"));
    // Other entries pass unchanged, and so does "no selection".
    bt->setCurrentIndex(9);
    QCOMPARE(bt->currentIndex(), 9);
    bt->setCurrentIndex(-1);
    QCOMPARE(bt->currentIndex(), -1);
    // Combt has no guard.
    r.combo("Combt")->setCurrentIndex(8);
    QCOMPARE(r.combo("Combt")->currentText(), QStringLiteral("43000"));
}

// ---------------------------------------------------------------------------
// The trace and the controls

void TestFrmMainLayout::appendedLinesCannotBeUndone() {
    Rig r;
    r.make();
    auto* mon = r.get<QPlainTextEdit>("txtMonitor");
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
    QCOMPARE(r.w->monitorText(), trace);
    QTest::keyClicks(mon, QStringLiteral("de"));
    QVERIFY(undoAction());
    QCOMPARE(r.w->monitorText(), trace);

    // Typed text followed by an appended line: the line stays, and so does
    // what came before it.
    QTest::keyClicks(mon, QStringLiteral("x"));
    r.w->AppendMonitor(QStringLiteral("L2"));
    const QString after = r.w->monitorText();
    QCOMPARE(after, trace + QStringLiteral("xL2\r\n"));
    QTest::keyClick(mon, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(r.w->monitorText(), after);

    // Nor does CLR's clearing come back.
    r.click("Command23");
    QTest::keyClick(mon, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(r.w->monitorText(), QStringLiteral(" "));
    QVERIFY(!undoAction());
}

void TestFrmMainLayout::frameTooltipOnlyOverFrame() {
    Rig r;
    r.make();
    QVERIFY(QTest::qWaitForWindowExposed(r.w.get()));
    auto tipAt = [](QWidget* w, QPoint pos) {
        QToolTip::hideText();
        QHelpEvent e(QEvent::ToolTip, pos, w->mapToGlobal(pos));
        QApplication::sendEvent(w, &e);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    auto* frame2 = r.get<QGroupBox>("Frame2");
    // None of the relay group's controls shows the frame's tooltip.
    const QList<QWidget*> inside = frame2->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    QCOMPARE(inside.size(), 26);   // 20 buttons, 6 indicators
    for (QWidget* c : inside) {
        QVERIFY2(tipAt(c, QPoint(3, 3)).isEmpty(), qPrintable(c->objectName()));
    }
    // The frame itself does, between its controls.
    QVERIFY(!frame2->childAt(QPoint(230, 230)));
    QCOMPARE(tipAt(frame2, QPoint(230, 230)), QStringLiteral("(-12.8-12.7)"));
    // Controls with tooltips of their own keep them.
    QCOMPARE(tipAt(r.combo("Combt"), QPoint(3, 3)), u("不支持43000"));
    QCOMPARE(tipAt(r.combo("bt"), QPoint(3, 3)), u("不支持43000"));
    QCOMPARE(tipAt(r.button("Command1"), QPoint(3, 3)), u("请先关闭串口"));
    QCOMPARE(tipAt(r.combo("ComboPort"), QPoint(3, 3)), u("COM1 → /dev/fake1"));
    QToolTip::hideText();
}

void TestFrmMainLayout::wheelOverClosedList_data() {
    QTest::addColumn<QString>("list");
    QTest::newRow("ComboPort") << "ComboPort";
    QTest::newRow("Combt") << "Combt";
    QTest::newRow("bt") << "bt";
}

void TestFrmMainLayout::wheelOverClosedList() {
    QFETCH(QString, list);
    Rig r;
    r.make();
    QVERIFY(QTest::qWaitForWindowExposed(r.w.get()));
    QComboBox* c = r.combo(list.toLatin1().constData());
    c->setCurrentIndex(1);
    auto wheel = [c](int dy) {
        const QPointF pos(5, 5);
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
    QCOMPARE(c->currentIndex(), 2);
}

void TestFrmMainLayout::saveMonitor() {
    Rig r;
    QStringList asked;
    QString answer;
    MainWindowEnv env = r.env();
    env.pickSaveFile = [&](QWidget* parent) {
        asked << (parent == r.w.get() ? QStringLiteral("window") : QStringLiteral("other"));
        return answer;
    };
    r.w = std::make_unique<frmMain>(env);
    r.w->Show();
    r.open(0, 5);
    r.click("Command28");
    QTest::keyClicks(r.get<QPlainTextEdit>("txtMonitor"), QStringLiteral("typed"));
    auto save = [&] {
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
    QCOMPARE(bytes.count('\n'), bytes.count("\r\n"));
    QCOMPARE(r.w->monitorText(), text);
    QVERIFY(r.sink.boxes.isEmpty());
}

void TestFrmMainLayout::saveMonitorFails_data() {
    QTest::addColumn<QString>("where");
    QTest::addColumn<int>("sizeLimit");   // >= 0: files may grow to this many bytes (a full disk)
    QTest::newRow("folder missing") << "missing/trace.txt" << -1;
    QTest::newRow("path is a folder") << "folder" << -1;
    QTest::newRow("disk full: the old file stays") << "old.txt" << 8;
}

void TestFrmMainLayout::saveMonitorFails() {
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
    const QStringList before = QDir(r.dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    std::unique_ptr<QMenu> menu(r.w->createMonitorMenu(QPoint(2, 2)));
    {
        // Writes beyond the limit fail (EFBIG, as ENOSPC on a full disk).
        rlimit saved{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        if (sizeLimit >= 0) {
            const rlimit limited{static_cast<rlim_t>(sizeLimit), saved.rlim_max};
            QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
        }
        menu->findChild<QAction*>(QStringLiteral("saveMonitor"))->trigger();
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &saved), 0);
        std::signal(SIGXFSZ, oldHandler);
    }
    QFile oldFile(r.dir.filePath(QStringLiteral("old.txt")));
    QVERIFY(oldFile.open(QIODevice::ReadOnly));
    QCOMPARE(oldFile.readAll(), old);
    QCOMPARE(r.sink.boxes.size(), 1);
    QCOMPARE(r.sink.boxes[0].text, u("无法保存文件:\r\n") + QDir::toNativeSeparators(path));
    QVERIFY(r.sink.boxes[0].title.isEmpty());
    QVERIFY(r.sink.boxes[0].icon);
    QCOMPARE(r.w->monitorText(), text);
    QCOMPARE(QDir(r.dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
    QVERIFY(QDir(r.dir.filePath(QStringLiteral("folder"))).isEmpty());
}

void TestFrmMainLayout::portListRelists() {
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
    auto openList = [list] {
        list->showPopup();
        list->hidePopup();
    };

    // An adapter plugged in later appears when the list is opened.
    r.io.openable = {3, 4};
    openList();
    QCOMPARE(entries(), (QStringList{"COM3", "COM4"}));
    QCOMPARE(list->currentIndex(), -1);
    list->setCurrentIndex(1);

    // The selected port stays selected while it is present.
    r.io.openable = {1, 4, 7};
    openList();
    QCOMPARE(entries(), (QStringList{"COM1", "COM4", "COM7"}));
    QCOMPARE(list->currentText(), QStringLiteral("COM4"));
    QCOMPARE(list->toolTip(), u("COM4 → /dev/fake4"));

    // Gone: no selection, and the open button does nothing.
    r.io.openable = {1, 7};
    openList();
    QCOMPARE(entries(), (QStringList{"COM1", "COM7"}));
    QCOMPARE(list->currentIndex(), -1);
    QVERIFY(list->toolTip().isEmpty());
    r.io.clearCalls();
    r.click("cmdOpenPort");
    QCOMPARE(r.io.count("open"), 0);
    QCOMPARE(r.sink.boxes.size(), 1);   // no further box
}

void TestFrmMainLayout::portListLeftAlone_data() {
    QTest::addColumn<QString>("state");
    QTest::newRow("port open") << "open";
    QTest::newRow("search running") << "search";
}

void TestFrmMainLayout::portListLeftAlone() {
    QFETCH(QString, state);
    Rig r;
    r.make();
    QComboBox* list = r.combo("ComboPort");
    if (state == QLatin1String("open")) {
        r.open(1, 5);
        QVERIFY(r.w->oComm()->PortOpen());
    } else {
        list->setCurrentIndex(1);
        r.click("Command1");
        QVERIFY(r.w->oAC());
    }
    r.io.openable = {9};
    r.io.clearCalls();
    list->showPopup();
    list->hidePopup();
    QCOMPARE(list->count(), 3);
    QCOMPARE(list->currentText(), QStringLiteral("COM3"));
    QCOMPARE(r.io.count("open"), 0);
}

QTEST_MAIN(TestFrmMainLayout)
#include "test_frmmain_layout.moc"
