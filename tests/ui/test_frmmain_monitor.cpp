// The main window on simulated time: the monitor and its controls.
#include "BrokenPipe.h"
#include "FileOut.h"
#include "FrmMainRig.h"

#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

// Checks the monitor, the text box that logs what the window does, and the lists and tooltips
// around it. Tests append through the window or type through key events and then compare the
// monitor's text, whose lines end in CR LF. The save tests put their own file picker into the
// environment before they build the window, trigger the menu's save entry and look at the file,
// the message boxes the rig recorded and the folder's listing. Some of them lower the process's
// file size limit and must raise it again before the test reads or writes anything else.
class TestFrmMainMonitor : public QObject {
    Q_OBJECT
private slots:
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
    void saveMonitorPathKinds_data();
    void saveMonitorPathKinds();
    void saveToFifo_data();
    void saveToFifo();
    void saveMonitorBeyondSizeLimit();
    void portListRelists();
    void portListLeftAlone_data();
    void portListLeftAlone();
};

// ---------------------------------------------------------------------------
// Monitor and the bt guard

void TestFrmMainMonitor::monitorInitialText() {
    // A new window already holds two notice lines. An append puts CR LF after the text and leaves
    // a CR LF inside the text alone, so one call can add two lines.
    Rig r;
    r.make(false);
    QCOMPARE(r.monitor()->text(), u("本软件不支持43000波特率\r\n自动查找功能只能接一个设备\r\n"));
    r.w->AppendMonitor(u("发送: \r\n00 03"));
    QCOMPARE(r.monitor()->text(), u("本软件不支持43000波特率\r\n自动查找功能只能接一个设备\r\n发送: \r\n00 03\r\n"));
}

void TestFrmMainMonitor::clrThenAppend() {
    Rig r;
    r.make(false);
    r.w->AppendMonitor(QStringLiteral("x"));
    r.click("Command23");
    // Clearing leaves a single space, not an empty text, and no line end. The next append
    // therefore continues on that line, after the space.
    QCOMPARE(r.monitor()->text(), QStringLiteral(" "));
    r.w->AppendMonitor(u("检测完成!"));
    QCOMPARE(r.monitor()->text(), u(" 检测完成!\r\n"));
}

// Appending goes to the end of the text even in the middle of a typed line and leaves the cursor
// there. From " " the steps give " abc", then " abcL1" with a line end, then "d" on the new line,
// which "L2" completes.
void TestFrmMainMonitor::typedTextStays() {
    Rig r;
    r.make(false);
    r.click("Command23");
    auto* mon = r.get<QPlainTextEdit>("txtMonitor");
    mon->moveCursor(QTextCursor::End);
    QTest::keyClicks(mon, QStringLiteral("abc"));
    r.w->AppendMonitor(QStringLiteral("L1"));
    QTest::keyClicks(mon, QStringLiteral("d"));
    r.w->AppendMonitor(QStringLiteral("L2"));
    QCOMPARE(r.monitor()->text(), QStringLiteral(" abcL1\r\ndL2\r\n"));
}

void TestFrmMainMonitor::appendScrollsToEnd() {
    Rig r;
    r.make();
    auto* mon = r.get<QPlainTextEdit>("txtMonitor");
    for (int i = 0; i < 200; ++i) r.w->AppendMonitor(QStringLiteral("line %1").arg(i));
    // The document counts a closing paragraph mark as a character, so the last place the cursor
    // can stand is one less than the count.
    QCOMPARE(mon->textCursor().position(), mon->document()->characterCount() - 1);
    QCOMPARE(mon->verticalScrollBar()->value(), mon->verticalScrollBar()->maximum());
    // If all the lines fitted, value and maximum would both be 0 and the comparison above would
    // prove nothing.
    QVERIFY(mon->verticalScrollBar()->maximum() > 0);
}

void TestFrmMainMonitor::btGuard_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("program selects 8") << "program";
    QTest::newRow("user steps onto 43000") << "key";
    QTest::newRow("user picks 43000 from the popup") << "activated";
    QTest::newRow("validation on focus out") << "focusout";
}

// Brings the list to 43000, index 8, in four ways and expects it back at 9600, index 5, each time.
// The ways differ in what tells the window: a change made by code, a key, a choice in the open
// list, or the focus leaving.
void TestFrmMainMonitor::btGuard() {
    QFETCH(QString, how);
    Rig r;
    r.make();
    QComboBox* bt = r.combo("bt");
    QSignalSpy changes(bt, &QComboBox::currentIndexChanged);
    if (how == QLatin1String("program")) {
        bt->setCurrentIndex(8);
    } else if (how == QLatin1String("key")) {
        // Index 7 is 38400, so one step down lands exactly on 43000.
        bt->setCurrentIndex(7);
        bt->setFocus();
        QTest::keyClick(bt, Qt::Key_Down);
    } else if (how == QLatin1String("activated")) {
        bt->showPopup();
        QAbstractItemView* view = bt->view();
        // Keys sent before the open list is visible would not reach it as an operator's would, so
        // the test waits first.
        QTRY_VERIFY(view->isVisible());
        const QModelIndex idx = view->model()->index(8, 0);
        view->setCurrentIndex(idx);
        QTest::keyClick(view, Qt::Key_Return);
    } else {
        bt->setFocus();
        QTRY_VERIFY(bt->hasFocus());
        // With signals blocked the window does not hear of the change, so the list really rests on
        // 43000 and the check on leaving the focus is what has to correct it.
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

void TestFrmMainMonitor::appendedLinesCannotBeUndone() {
    Rig r;
    r.make();
    auto* mon = r.get<QPlainTextEdit>("txtMonitor");
    // Builds a new menu at each call, since its entries are enabled or not according to the moment
    // it is made. Returns whether undo was offered, and carries it out if so; a missing entry
    // counts as not offered.
    auto undoAction = [&] {
        std::unique_ptr<QMenu> menu(r.monitor()->createMenu(QPoint(2, 2)));
        QAction* a = menu->findChild<QAction*>(QStringLiteral("edit-undo"));
        const bool enabled = a && a->isEnabled();
        if (enabled) a->trigger();
        return enabled;
    };

    // Lines the program appended: neither Ctrl+Z nor the menu takes them back.
    r.open(0, 5);
    r.click("Command28");
    r.w->AppendMonitor(u("检测完成!"));
    // Everything up to here came from the program, so this text is the floor that no undo may go
    // below.
    const QString trace = r.monitor()->text();
    QTest::keyClick(mon, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(r.monitor()->text(), trace);
    QVERIFY(!undoAction());
    QCOMPARE(r.monitor()->text(), trace);

    // Text the operator types can be undone, by the key and by the menu.
    mon->moveCursor(QTextCursor::End);
    QTest::keyClicks(mon, QStringLiteral("abc"));
    QCOMPARE(r.monitor()->text(), trace + QStringLiteral("abc"));
    QTest::keyClick(mon, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(r.monitor()->text(), trace);
    QTest::keyClicks(mon, QStringLiteral("de"));
    QVERIFY(undoAction());
    QCOMPARE(r.monitor()->text(), trace);

    // Typed text followed by an appended line: the line stays, and so does
    // what came before it.
    QTest::keyClicks(mon, QStringLiteral("x"));
    r.w->AppendMonitor(QStringLiteral("L2"));
    const QString after = r.monitor()->text();
    // The "x" was still open to undo until the line was appended behind it. After that it is part
    // of the record, and Ctrl+Z must leave both.
    QCOMPARE(after, trace + QStringLiteral("xL2\r\n"));
    QTest::keyClick(mon, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(r.monitor()->text(), after);

    // Nor does CLR's clearing come back.
    r.click("Command23");
    QTest::keyClick(mon, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(r.monitor()->text(), QStringLiteral(" "));
    QVERIFY(!undoAction());
}

void TestFrmMainMonitor::frameTooltipOnlyOverFrame() {
    Rig r;
    r.make();
    QVERIFY(QTest::qWaitForWindowExposed(r.w.get()));
    // Sends the tooltip request directly, without waiting for the mouse to rest, and returns the
    // text shown or an empty string. Qt passes a request that a widget does not accept on to its
    // parent, which is how a frame's tooltip could appear over its buttons.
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
    // This tooltip follows the selection: it names the port and the device behind it.
    QCOMPARE(tipAt(r.combo("ComboPort"), QPoint(3, 3)), u("COM1 → /dev/fake1"));
    QToolTip::hideText();
}

void TestFrmMainMonitor::wheelOverClosedList_data() {
    QTest::addColumn<QString>("list");
    QTest::newRow("ComboPort") << "ComboPort";
    QTest::newRow("Combt") << "Combt";
    QTest::newRow("bt") << "bt";
}

void TestFrmMainMonitor::wheelOverClosedList() {
    QFETCH(QString, list);
    Rig r;
    r.make();
    QVERIFY(QTest::qWaitForWindowExposed(r.w.get()));
    QComboBox* c = r.combo(list.toLatin1().constData());
    // Index 1 has a neighbour on both sides. From index 0 a turn upwards could change nothing, and
    // the check would pass for the wrong reason.
    c->setCurrentIndex(1);
    // One notch is 120 units; a negative turn moves down the list, to the next higher index. The
    // event goes straight to the list, whether or not it has the focus.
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

// Drives one window through a cancelled and a completed save. The picker is part of the
// environment handed to the constructor, so the window is built here and not by make().
void TestFrmMainMonitor::saveMonitor() {
    Rig r;
    QStringList asked;
    QString answer;
    MainWindowEnv env = r.env();
    // Both variables are captured by reference: the test sets the answer for the next click, and
    // the record shows how often and with which parent the window asked.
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
        // The menu belongs to the caller, so it is deleted when the lambda ends, after the click.
        // The save entry must be the last one in it.
        std::unique_ptr<QMenu> menu(r.monitor()->createMenu(QPoint(2, 2)));
        QAction* a = menu->findChild<QAction*>(QStringLiteral("saveMonitor"));
        QVERIFY(a);
        QCOMPARE(a->text(), u("保存..."));
        QCOMPARE(menu->actions().constLast(), a);
        a->trigger();
    };

    // The operator cancels the dialog: nothing happens.
    const QString text = r.monitor()->text();
    // Cancelling still asks once, but shows no message, since the operator knows what happened.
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
    // The file is read without text translation, so this compares the bytes on disk, line ends
    // included.
    QCOMPARE(bytes, text.toUtf8());
    QVERIFY(bytes.startsWith(u("本软件不支持43000波特率\r\n").toUtf8()));
    // The logged frame and the typed word stand next to each other, so what the operator adds by
    // hand is saved along with the program's lines.
    QVERIFY(bytes.contains((u("发送: \r\n") + hexOf(frameOf("00 03 00 3C 00 01")) + u("\r\ntyped")).toUtf8()));
    // Equal counts mean that no line feed stands without its carriage return.
    QCOMPARE(bytes.count('\n'), bytes.count("\r\n"));
    QCOMPARE(r.monitor()->text(), text);
    QVERIFY(r.sink.boxes.isEmpty());
}

void TestFrmMainMonitor::saveMonitorFails_data() {
    QTest::addColumn<QString>("where");
    // -1 leaves the process's limit as it is.
    QTest::addColumn<int>("sizeLimit");   // >= 0: files may grow to this many bytes (a full disk)
    QTest::addColumn<QString>("reason");   // the file writer's, as the box shows it
    // The system's message text depends on the locale, so it is looked up at run time and not
    // written out.
    QTest::newRow("folder missing") << "missing/trace.txt" << -1 << QString::fromLocal8Bit(std::strerror(ENOENT));
    QTest::newRow("path is a folder") << "folder" << -1 << "it is a directory";
    QTest::newRow("disk full: the old file stays") << "old.txt" << 8 << QString::fromLocal8Bit(std::strerror(EFBIG));
}

// All rows start with the same folder and the same old file, so a row aimed at one path also shows
// that the others were left alone. A failed save must give one box with path and reason, keep the
// monitor's text and leave no new file.
void TestFrmMainMonitor::saveMonitorFails() {
    QFETCH(QString, where);
    QFETCH(int, sizeLimit);
    QFETCH(QString, reason);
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
    const QString text = r.monitor()->text();
    // Hidden entries are listed too, so a temporary file left behind by a failed save would show
    // up.
    const QStringList before = QDir(r.dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    // The menu is made before the limit is lowered, so the limit is in force for little more than
    // the save itself.
    std::unique_ptr<QMenu> menu(r.monitor()->createMenu(QPoint(2, 2)));
    {
        // Writes beyond the limit fail (EFBIG, as ENOSPC on a full disk).
        rlimit saved{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
        // The signal's default action ends the process. Once it is ignored, the write fails with
        // EFBIG and the program can report it.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        if (sizeLimit >= 0) {
            // Only the soft limit is lowered. The hard one keeps its value, because a process
            // without privileges could not raise it again afterwards.
            const rlimit limited{static_cast<rlim_t>(sizeLimit), saved.rlim_max};
            QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
        }
        menu->findChild<QAction*>(QStringLiteral("saveMonitor"))->trigger();
        // The limit holds for the whole process, this test's own output to a file included, so it
        // is lifted before the checks begin.
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &saved), 0);
        std::signal(SIGXFSZ, oldHandler);
    }
    QFile oldFile(r.dir.filePath(QStringLiteral("old.txt")));
    QVERIFY(oldFile.open(QIODevice::ReadOnly));
    // The old file has 45 bytes and the limit allows 8. Writing over it in place would have
    // emptied or cut it, so its full content shows that it was not touched until the new one was
    // complete.
    QCOMPARE(oldFile.readAll(), old);
    QCOMPARE(r.sink.boxes.size(), 1);
    QCOMPARE(r.sink.boxes[0].text, u("无法保存文件:\r\n") + QDir::toNativeSeparators(path) + u("\r\n") + reason);
    QVERIFY(r.sink.boxes[0].title.isEmpty());
    QVERIFY(r.sink.boxes[0].icon);
    QCOMPARE(r.monitor()->text(), text);
    QCOMPARE(QDir(r.dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
    QVERIFY(QDir(r.dir.filePath(QStringLiteral("folder"))).isEmpty());
}

// What the chosen path is stays what it is: a device or FIFO is written
// through, a symbolic link is followed and stays a link, an old file keeps
// its permissions.
void TestFrmMainMonitor::saveMonitorPathKinds_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("character device") << "device";
    QTest::newRow("FIFO") << "fifo";
    QTest::newRow("symbolic link to an old file") << "link";
    QTest::newRow("old file of mode 0600") << "private";
}

// Sets up the path as one of four kinds, saves once through the menu, then checks that the path is
// still of that kind, that the text arrived where it can be read back, and that the folder lists
// the same names.
void TestFrmMainMonitor::saveMonitorPathKinds() {
    QFETCH(QString, kind);
    Rig r;
    const QString path = r.dir.filePath(QStringLiteral("trace.txt"));
    const QString target = r.dir.filePath(QStringLiteral("target.txt"));
    const QByteArray p = QFile::encodeName(path), t = QFile::encodeName(target);
    auto writeOld = [](const QString& name, mode_t mode) {
        QFile f(name);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write("old trace") > 0);
        f.close();
        // The mode is set explicitly because the one a new file gets depends on the process's
        // umask.
        QCOMPARE(::chmod(QFile::encodeName(name).constData(), mode), 0);
    };
    // Stays -1 for the kinds without a FIFO; the reading step below depends on it.
    int reader = -1;
    if (kind == QLatin1String("device")) {
        if (::geteuid() != 0) QSKIP("making a device node needs root");
        QCOMPARE(::mknod(p.constData(), S_IFCHR | 0666, makedev(1, 3)), 0);   // a null device
    } else if (kind == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(p.constData(), 0600), 0);
        // Opening without O_NONBLOCK would wait here for a writer. The reading end must be open
        // before the save, as a FIFO without a reader has nobody to take the text.
        reader = ::open(p.constData(), O_RDONLY | O_NONBLOCK);
        QVERIFY(reader >= 0);
    } else if (kind == QLatin1String("link")) {
        writeOld(target, 0640);
        // The link's target is relative, so it is looked up in the link's own folder, where
        // target.txt was just written.
        QCOMPARE(::symlink("target.txt", p.constData()), 0);
    } else {
        writeOld(path, 0600);
    }
    MainWindowEnv env = r.env();
    env.pickSaveFile = [&](QWidget*) { return path; };
    r.w = std::make_unique<frmMain>(env);
    r.w->Show();
    const QByteArray text = r.monitor()->text().toUtf8();
    const QStringList before = QDir(r.dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    std::unique_ptr<QMenu> menu(r.monitor()->createMenu(QPoint(2, 2)));
    menu->findChild<QAction*>(QStringLiteral("saveMonitor"))->trigger();
    if (reader >= 0) {   // written on a thread of its own: the bytes come while the window goes on
        char buf[65536];
        QByteArray got;
        // A read gives 0 while no writer has the FIFO open and -1 while it is empty, so only
        // positive counts are added. The macro repeats the read while events are processed, for at
        // most ten seconds.
        QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                     const ssize_t n = ::read(reader, buf, sizeof buf);
                                     if (n > 0) got.append(buf, int(n));
                                     return got.size() >= text.size();
                                 }()),
                                 10000);
        ::close(reader);
        QCOMPARE(got, text);
    }
    QVERIFY(r.sink.boxes.isEmpty());
    struct stat st {};
    // lstat describes the link itself; stat would follow it, and a link replaced by a plain file
    // could go unnoticed.
    QCOMPARE(::lstat(p.constData(), &st), 0);
    if (kind == QLatin1String("device")) QVERIFY(S_ISCHR(st.st_mode));
    if (kind == QLatin1String("fifo")) QVERIFY(S_ISFIFO(st.st_mode));
    if (kind == QLatin1String("link")) {
        QVERIFY(S_ISLNK(st.st_mode));
        QCOMPARE(::stat(t.constData(), &st), 0);
        // The mask keeps the permission bits and drops the file type. Mode 0640 on the target
        // shows that writing through the link did not reset its permissions.
        QCOMPARE(int(st.st_mode & 07777), 0640);
        QFile f(target);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), text);
    }
    if (kind == QLatin1String("private")) {
        QVERIFY(S_ISREG(st.st_mode));
        // A trace the operator had kept private must not become readable to others through saving
        // it again.
        QCOMPARE(int(st.st_mode & 07777), 0600);
    }
    QCOMPARE(QDir(r.dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
}

// A file size limit fails the save as a full disk does, with SIGXFSZ left as
// the process has it: the window says so, the old file stays, nothing is left
// beside it.
void TestFrmMainMonitor::saveMonitorBeyondSizeLimit() {
    Rig r;
    const QString path = r.dir.filePath(QStringLiteral("old.txt"));
    const QByteArray old = "the trace saved before, longer than the limit";
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(old), old.size());
    }
    MainWindowEnv env = r.env();
    env.pickSaveFile = [&](QWidget*) { return path; };
    r.w = std::make_unique<frmMain>(env);
    r.w->Show();
    const QStringList before = QDir(r.dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    std::unique_ptr<QMenu> menu(r.monitor()->createMenu(QPoint(2, 2)));
    rlimit saved{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const rlimit limited{static_cast<rlim_t>(8), saved.rlim_max};
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
    // By default the signal that comes with the limit ends the process. Here the test does not
    // ignore it, so getting past this line is part of what is checked.
    menu->findChild<QAction*>(QStringLiteral("saveMonitor"))->trigger();
    // Raised again at once, since reading the result and reporting may write more than 8 bytes.
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &saved), 0);
    QFile oldFile(path);
    QVERIFY(oldFile.open(QIODevice::ReadOnly));
    QCOMPARE(oldFile.readAll(), old);
    QCOMPARE(r.sink.boxes.size(), 1);
    // The box gives the same three lines as for a full disk: the message, the path in the
    // platform's form and the system's reason.
    QCOMPARE(r.sink.boxes[0].text, u("无法保存文件:\r\n") + QDir::toNativeSeparators(path) + u("\r\n") +
                                       QString::fromLocal8Bit(std::strerror(EFBIG)));
    QCOMPARE(QDir(r.dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
}

// Takes one window through a changing set of ports and opens the list after each change. The list
// is read anew when it opens, and the selection follows the port's name, not its position.
void TestFrmMainMonitor::portListRelists() {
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
    // Opening is what makes the window look for ports, so closing straight away is enough to
    // refresh the list.
    auto openList = [list] {
        list->showPopup();
        list->hidePopup();
    };

    // An adapter plugged in later appears when the list is opened.
    r.io.openable = {3, 4};
    openList();
    QCOMPARE(entries(), (QStringList{"COM3", "COM4"}));
    // Ports that turn up do not get selected by themselves; the operator has to choose. The next
    // line picks COM4.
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
    // COM4 was at index 1, where COM7 now stands. Keeping the number would quietly select another
    // device.
    QCOMPARE(list->currentIndex(), -1);
    QVERIFY(list->toolTip().isEmpty());
    // Drops the calls recorded so far, so the count below covers the click alone.
    r.io.clearCalls();
    r.click("cmdOpenPort");
    QCOMPARE(r.io.count("open"), 0);
    QCOMPARE(r.sink.boxes.size(), 1);   // no further box
}

void TestFrmMainMonitor::portListLeftAlone_data() {
    QTest::addColumn<QString>("state");
    QTest::newRow("port open") << "open";
    QTest::newRow("search running") << "search";
}

// While a port is open or a search is running, opening the list must neither change it nor touch a
// port, since the selection is in use.
void TestFrmMainMonitor::portListLeftAlone() {
    QFETCH(QString, state);
    Rig r;
    r.make();
    QComboBox* list = r.combo("ComboPort");
    if (state == QLatin1String("open")) {
        r.open(1, 5);
        QVERIFY(r.openPort() != 0);
    } else {
        list->setCurrentIndex(1);
        r.click("Command1");
        QVERIFY(r.search().detector());
    }
    // If the list were read again it would hold COM9 alone, so three entries with COM3 still
    // selected show that it was not.
    r.io.openable = {9};
    r.io.clearCalls();
    list->showPopup();
    list->hidePopup();
    QCOMPARE(list->count(), 3);
    QCOMPARE(list->currentText(), QStringLiteral("COM3"));
    QCOMPARE(r.io.count("open"), 0);
}

// A FIFO whose reader keeps it open without reading, or takes a little and
// goes: the window goes on at once, and within the file writer's bound says
// it could not save, and why.
void TestFrmMainMonitor::saveToFifo_data() {
    QTest::addColumn<int>("takes");        // bytes the reader takes before it goes; -1: it never reads
    QTest::addColumn<QString>("reason");   // how the file writer's reason begins
    // The reasons end in an opening bracket because just their beginning is compared; what follows
    // in the brackets is left open.
    QTest::newRow("reader never reads") << -1 << "its reader took nothing for 3000 ms (";
    QTest::newRow("reader takes 100 bytes and goes") << 100 << "its reader went away before the end (";
}

void TestFrmMainMonitor::saveToFifo() {
    QFETCH(int, takes);
    QFETCH(QString, reason);
    // Writing to a FIFO whose reader has gone raises SIGPIPE, which by default ends the process.
    // Ignored, it becomes an error the writer can report.
    IgnoreBrokenPipe();   // as the program does first
    Rig r;
    const QString path = r.dir.filePath(QStringLiteral("fifo"));
    const QByteArray p = QFile::encodeName(path);
    QCOMPARE(::mkfifo(p.constData(), 0600), 0);
    int reader = ::open(p.constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(reader >= 0);
    std::unique_ptr<QSocketNotifier> reading;
    // In the row where the reader never reads, the FIFO stays open without a notifier, so the
    // writer sees a reader that takes nothing.
    if (takes >= 0) {
        reading = std::make_unique<QSocketNotifier>(reader, QSocketNotifier::Read);
        // The count of bytes taken lives in the lambda between calls and bounds each read: after
        // 60 of 100 bytes, the next read asks for at most 40. It runs from the event loop, thus
        // not while the click is being handled.
        connect(reading.get(), &QSocketNotifier::activated, this, [&, taken = 0]() mutable {
            char buf[256];
            const ssize_t n =
                ::read(reader, buf, std::min<std::size_t>(sizeof buf, static_cast<std::size_t>(takes - taken)));
            if (n > 0) taken += static_cast<int>(n);
            if (taken >= takes) {
                // The notifier is switched off before the descriptor is closed, as it must not
                // watch a closed one. Setting reader to -1 tells the end of the test that nothing
                // is left to close.
                reading->setEnabled(false);
                ::close(reader);
                reader = -1;
            }
        });
    }
    MainWindowEnv env = r.env();
    env.pickSaveFile = [&](QWidget*) { return path; };
    r.w = std::make_unique<frmMain>(env);
    // The loop below fills the monitor with 200 KiB of text, more than the 64 KiB a Linux pipe
    // usually holds, so the save cannot finish into the buffer without a reader.
    r.w->Show();
    while (r.monitor()->text().size() < 200 * 1024) r.monitor()->append(QString(100, QLatin1Char('x')));
    std::unique_ptr<QMenu> menu(r.monitor()->createMenu(QPoint(2, 2)));
    QElapsedTimer t;
    // The clock covers the click alone. The filling above takes time of its own and would blur the
    // result.
    t.start();
    menu->findChild<QAction*>(QStringLiteral("saveMonitor"))->trigger();
    const qint64 triggerMs = t.elapsed();
    qInfo("保存 returned after %lld ms", triggerMs);
    QVERIFY2(triggerMs < FileOut::kThroughTimeoutMs, "the window waited for the FIFO's reader");
    // The click has returned, but no events have run since, so the outcome cannot have been
    // reported yet. It comes later, through the event loop.
    QVERIFY(r.sink.boxes.isEmpty());
    // The waiting also runs the notifier that plays the reader. The extra five seconds leave a
    // slow machine time beyond the writer's own bound.
    QTRY_COMPARE_WITH_TIMEOUT(r.sink.boxes.size(), 1, FileOut::kThroughTimeoutMs + 5000);
    const QString text = r.sink.boxes[0].text;
    QVERIFY2(text.startsWith(u("无法保存文件:\r\n") + QDir::toNativeSeparators(path) + u("\r\n") + reason),
             qPrintable(text));
    // Still open in the row that never reads; the other row's reader has closed it by now.
    if (reader >= 0) ::close(reader);
}

// Makes this test class a program of its own, so its signal settings and size limits do not reach
// the layout tests.
QTEST_MAIN(TestFrmMainMonitor)
#include "test_frmmain_monitor.moc"
