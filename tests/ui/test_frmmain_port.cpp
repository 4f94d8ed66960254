// The main window on simulated time: loading, the port buttons, the settings and failed sends.
#include "FrmMainRig.h"

// Drives the main window against a fake port layer and a simulated clock, and checks what it
// shows, stores and sends. Each test builds a Rig, may write a settings file or set failures on
// r.io, and then calls make(), which loads the window. Input arrives through r.io.feed() and takes
// effect once r.clock has advanced. The _data slots fill the rows that the slot of the same name
// fetches. State lives in the Rig, so a test can drop the window and make a second one over the
// same settings file and ports.
class TestFrmMainPort : public QObject {
    Q_OBJECT
private slots:
    void loadWithoutPorts();
    void loadRestores_data();
    void loadRestores();
    void loadCorruptSettings_data();
    void loadCorruptSettings();
    void settingsNotAFile_data();
    void settingsNotAFile();
    void openAndClose();
    void openForgetsLamps_data();
    void openForgetsLamps();
    void failedOpen_data();
    void failedOpen();
    void openWithoutSelection();
    void openTwoDigitPort();
    void portTooltip();
    void closeWindowClosesPort();
    void perUserSettingsFile();
    void failedSend_data();
    void failedSend();
};

// ---------------------------------------------------------------------------
// Load, port buttons and settings

void TestFrmMainPort::loadWithoutPorts() {
    Rig r(std::set<int>{});
    r.writeSettings("[Config]\nComPort=0\nBaudrate=7\n");
    r.make();
    QCOMPARE(r.sink.boxes.size(), 1);
    QCOMPARE(r.sink.boxes[0].text, u("未发现串口!"));
    QCOMPARE(r.sink.boxes[0].title, u("警告"));
    QVERIFY(r.sink.boxes[0].icon);
    QCOMPARE(r.combo("ComboPort")->count(), 0);
    QCOMPARE(r.combo("Combt")->currentIndex(), 7);
    // Loading looks for ports by trying to open them, 100 attempts when none answers. The same
    // total after the click below shows that the button tried no port.
    QCOMPARE(r.io.count("open"), 100);
    // The open button does nothing and saves nothing.
    r.click("cmdOpenPort");
    QCOMPARE(r.io.count("open"), 100);
    QCOMPARE(r.stored("Baudrate"), QStringLiteral("7"));
    QVERIFY(r.button("Command1")->isEnabled());
}

void TestFrmMainPort::loadRestores_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("portIndex");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("rate");
    // An empty array means that no settings file is written at all, so both lists start at entry
    // 0.
    QTest::newRow("first run") << QByteArray() << 0 << "COM1"
                               << "300";
    // ComPort is stored as an index into the ports found, not as a COM number: with COM1, COM3 and
    // COM4 present, 1 selects COM3.
    QTest::newRow("stored 1 and 5") << QByteArray("[Config]\nComPort=1\nBaudrate=5\n") << 1 << "COM3"
                                    << "9600";
    QTest::newRow("stored last entries") << QByteArray("[Config]\nComPort=2\nBaudrate=11\n") << 2 << "COM4"
                                         << "115200";
    // Three ports give the indexes 0 to 2, so 3 selects nothing: index -1 and an empty text. The
    // baud rate is restored regardless, here entry 8.
    QTest::newRow("port index beyond the list") << QByteArray("[Config]\nComPort=3\nBaudrate=8\n") << -1 << ""
                                                << "43000";
    QTest::newRow("only Baudrate stored") << QByteArray("[Config]\nBaudrate=6\n") << 0 << "COM1"
                                          << "19200";
}

void TestFrmMainPort::loadRestores() {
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
    // Loading may open ports to find them, but must leave none of them open.
    QCOMPARE(r.openPort(), 0);
}

void TestFrmMainPort::loadCorruptSettings_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("portIndex");
    QTest::addColumn<int>("baudIndex");
    // Puts the same text into both keys, so each row shows how the port list and the baud list
    // treat one bad value differently.
    auto both = [](const char* name, const char* value, int port, int baud) {
        QTest::newRow(name) << (QByteArray("[Config]\nComPort=") + value + "\nBaudrate=" + value + "\n") << port
                            << baud;
    };
    // Text that is no whole number, such as letters, a fraction, hex or nothing, counts as 0 for
    // both lists. A whole number out of range, as in the next row, leaves the port unselected (-1)
    // but sets the baud rate to entry 0.
    both("letters", "abc", 0, 0);
    both("negative", "-1", -1, 0);
    both("huge", "99999999999", -1, 0);
    both("30 digits", "123456789012345678901234567890", -1, 0);
    both("empty", "", 0, 0);
    both("fraction", "1.5", 0, 0);
    // The baud list ends at entry 11 (115200), so 12 is the first index past it.
    both("baud index 12", "12", -1, 0);
    both("hex", "0x1", 0, 0);
    QTest::newRow("empty file") << QByteArray() << 0 << 0;
    QByteArray junk;
    // Since 73 is odd, the 512 steps run through each byte value exactly twice, starting 11, 84,
    // 157. The junk therefore holds NUL, line breaks and brackets, and is the same on every run.
    for (int i = 0; i < 512; ++i) junk.append(char((i * 73 + 11) & 0xFF));
    QTest::newRow("binary junk") << junk << 0 << 0;
    // The line break before the section header ends the junk's last line, so the header stands on
    // its own and the values after it are still read.
    QTest::newRow("junk then values") << (junk + "\n[Config]\nComPort=1\nBaudrate=3\n") << 1 << 3;
}

void TestFrmMainPort::loadCorruptSettings() {
    QFETCH(QByteArray, file);
    QFETCH(int, portIndex);
    QFETCH(int, baudIndex);
    Rig r;
    {
        // Written directly, without the empty check of loadRestores, so the "empty file" row has a
        // file of zero bytes rather than none. The block closes the file, and so flushes it,
        // before the window reads it.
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
void TestFrmMainPort::settingsNotAFile_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("openPort");   // also press 打开 (never with a device: it would be written)
    QTest::newRow("folder") << "folder" << true;
    QTest::newRow("FIFO") << "fifo" << true;
    QTest::newRow("device") << "device" << false;
}

void TestFrmMainPort::settingsNotAFile() {
    QFETCH(QString, kind);
    QFETCH(bool, openPort);
    Rig r;
    const QString path = r.settingsFile();
    const QByteArray native = QFile::encodeName(path);
    if (kind == QLatin1String("folder")) QVERIFY(QDir().mkdir(path));
    else if (kind == QLatin1String("fifo")) QCOMPARE(::mkfifo(native.constData(), 0600), 0);
    else QVERIFY(QFile::link(QStringLiteral("/dev/null"), path));
    // Taken before the window exists and compared again at the end, so a file that loading or
    // opening left in the folder would show.
    const QStringList entries = QDir(r.dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    const QString line = u("设置文件不是普通文件, 已忽略: ") + QDir::toNativeSeparators(path) + QStringLiteral("\r\n");
    r.make();
    QVERIFY(r.oComm());   // loaded
    QVERIFY(r.monitor()->text().endsWith(line));
    QCOMPARE(r.monitor()->text().count(line), 1);   // the load says it once
    QCOMPARE(r.combo("ComboPort")->currentIndex(), 0);
    QCOMPARE(r.combo("Combt")->currentIndex(), 0);
    if (openPort) {
        r.open(1, 5);
        QCOMPARE(r.openPort(), 3);
        // The two notices stand back to back: opening the port added one and printed nothing else
        // after the first.
        QVERIFY(r.monitor()->text().endsWith(line + line));
        QCOMPARE(r.monitor()->text().count(line), 2);   // and the open button once
    }
    QCOMPARE(QDir(r.dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), entries);
    // lstat() rather than stat(), because the "device" row is a symbolic link: stat() would follow
    // it to /dev/null and could not tell whether the link itself was replaced.
    struct stat st {};
    QCOMPARE(::lstat(native.constData(), &st), 0);
    QVERIFY(kind == QLatin1String("folder") ? S_ISDIR(st.st_mode)
            : kind == QLatin1String("fifo") ? S_ISFIFO(st.st_mode)
                                            : S_ISLNK(st.st_mode));
    QVERIFY(r.sink.boxes.isEmpty());
}

void TestFrmMainPort::openAndClose() {
    Rig r;
    r.make();
    r.open(1, 5);
    QCOMPARE(r.openPort(), 3);
    QCOMPARE(r.io.baudCode(3), 12);   // the port layer's code of 9600
    QVERIFY(r.openPort() != 0);
    // While the port is open its list is locked, but the baud rate list stays usable, as checked
    // below.
    QVERIFY(!r.combo("ComboPort")->isEnabled());
    QVERIFY(!r.button("cmdOpenPort")->isEnabled());
    QVERIFY(r.button("cmdClosePort")->isEnabled());
    QVERIFY(!r.button("Command1")->isEnabled());
    QVERIFY(r.combo("Combt")->isEnabled());
    // Already stored while the port is open, so the selection does not depend on a later close.
    // The value is the list index 1, although the open port is COM3.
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
    r.make();
    QCOMPARE(r.combo("ComboPort")->currentText(), QStringLiteral("COM3"));
    QCOMPARE(r.combo("Combt")->currentText(), QStringLiteral("9600"));
}

// Lamps read before the port was closed describe whatever module was at the
// other end then: the next 打开, on the same port or another, shows them
// unread until a read answers.
void TestFrmMainPort::openForgetsLamps_data() {
    QTest::addColumn<int>("nextIndex");
    QTest::newRow("the same port again") << 0;
    QTest::newRow("another port") << 1;
}

void TestFrmMainPort::openForgetsLamps() {
    QFETCH(int, nextIndex);
    Rig r;
    r.make();
    r.open(0, 5);
    r.click("Command28");   // 读取1
    // A reply with address 00, function 03, 02 data bytes, the value 00 01 and two check bytes.
    // The value 1 gives RY1 the fill 255 once simulated time has passed.
    r.io.feed(1, bytesOf("00 03 02 00 01 44 44"));
    r.clock.advance(1000);
    QCOMPARE(r.ind("RY1")->fillColor(), 255);
    r.click("cmdClosePort");
    QCOMPARE(r.ind("RY1")->fillColor(), 255);   // closing alone changes no lamp

    r.open(nextIndex, 5);
    QVERIFY(r.openPort() != 0);
    // All ten lamps are checked, not just RY1, the one the reply had changed.
    for (const char* n : {"IN1", "IN2", "IN3", "IN4", "RY1", "RY2", "RY3", "RY4", "RY5", "RY6"})
        QCOMPARE(r.ind(n)->fillColor(), 0x404040);
}

void TestFrmMainPort::failedOpen_data() {
    QTest::addColumn<int>("baudIndex");
    QTest::addColumn<bool>("busy");
    // These two rates fail without any failure set on the port layer; the third row uses 9600,
    // which opens elsewhere, and makes the port itself refuse.
    QTest::newRow("43000") << 8 << false;
    QTest::newRow("56000") << 9 << false;
    QTest::newRow("port refuses") << 5 << true;
}

void TestFrmMainPort::failedOpen() {
    QFETCH(int, baudIndex);
    QFETCH(bool, busy);
    Rig r;
    r.make();
    // Set only after make(), because loading also calls open to find the ports. For the same
    // reason it is cleared before the second make() below.
    if (busy) r.io.failOp["open"] = SIO_BUSY;
    r.open(2, baudIndex);
    QCOMPARE(r.openPort(), 0);
    QCOMPARE(r.openPort(), 0);
    QVERIFY(r.combo("ComboPort")->isEnabled());
    QVERIFY(r.button("cmdOpenPort")->isEnabled());
    QVERIFY(!r.button("cmdClosePort")->isEnabled());
    // A failed attempt leaves Command1 disabled, whereas a click with no port selected
    // (openWithoutSelection) leaves it enabled.
    QVERIFY(!r.button("Command1")->isEnabled());
    QVERIFY(r.sink.boxes.isEmpty());
    // The selection is stored even though the open failed, so the next run offers it again.
    QCOMPARE(r.stored("ComPort"), QStringLiteral("2"));
    QCOMPARE(r.stored("Baudrate"), QString::number(baudIndex));
    r.w.reset();
    r.io.failOp.clear();
    r.make();
    QCOMPARE(r.combo("Combt")->currentIndex(), baudIndex);
    QCOMPARE(r.combo("ComboPort")->currentIndex(), 2);
}

void TestFrmMainPort::openWithoutSelection() {
    Rig r;
    r.writeSettings("[Config]\nComPort=9\nBaudrate=4\n");
    r.make();
    QCOMPARE(r.combo("ComboPort")->currentIndex(), -1);
    // Drops the opens made while loading, so the count of 0 below speaks for the click alone.
    r.io.clearCalls();
    r.click("cmdOpenPort");
    QCOMPARE(r.io.count("open"), 0);
    // The click returns before storing anything; otherwise the current index -1 would have
    // replaced the 9.
    QCOMPARE(r.stored("ComPort"), QStringLiteral("9"));
    QVERIFY(r.button("Command1")->isEnabled());
}

void TestFrmMainPort::openTwoDigitPort() {
    // With COM2 present as well, taking only the last digit of COM12 would open a real but wrong
    // port, and the comparison with 12 would catch it.
    Rig r({2, 12, 100});
    r.make();
    QCOMPARE(r.combo("ComboPort")->itemText(2), QStringLiteral("COM100"));
    r.open(1, 11);
    QCOMPARE(r.openPort(), 12);
    r.click("cmdClosePort");
    r.open(2, 11);
    QCOMPARE(r.openPort(), 100);
}

void TestFrmMainPort::portTooltip() {
    Rig r;
    r.make();
    QComboBox* cp = r.combo("ComboPort");
    // The tooltip is already set for the entry selected at load, before any change of selection;
    // the second check shows that it follows the list.
    QCOMPARE(cp->toolTip(), u("COM1 → /dev/fake1"));
    cp->setCurrentIndex(2);
    QCOMPARE(cp->toolTip(), u("COM4 → /dev/fake4"));
}

void TestFrmMainPort::closeWindowClosesPort() {
    Rig r;
    r.make();
    r.open(0, 5);
    QCOMPARE(r.openPort(), 1);
    QVERIFY(r.w->close());
    QCOMPARE(r.openPort(), 0);
    QVERIFY(!r.oComm());
    QVERIFY(!r.timerPCComm().isEnabled());
    QCOMPARE(r.stored("ComPort"), QStringLiteral("0"));
    QCOMPARE(r.stored("Baudrate"), QStringLiteral("5"));
}

void TestFrmMainPort::perUserSettingsFile() {
    QTemporaryDir home;
    // Kept so that the variable can be put back at the end; a null value there means it was not
    // set at all, which differs from being set but empty.
    const QByteArray old = qgetenv("XDG_CONFIG_HOME");
    // Must come before defaultSettingsFile() is called, since the expected path lies in this
    // folder.
    qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
    const QString expected = home.filePath(QCoreApplication::applicationName() + QStringLiteral(".conf"));
    QCOMPARE(defaultSettingsFile(), expected);
    {
        Rig r;
        MainWindowEnv e = r.env();
        // With no path given, the window falls back to the default settings file. It is built here
        // directly from the environment, as r.make() is not used.
        e.settingsFile.clear();
        frmMain w(e);
        w.Show();
        w.findChild<QComboBox*>(QStringLiteral("Combt"))->setCurrentIndex(4);
        w.findChild<QPushButton*>(QStringLiteral("cmdOpenPort"))->click();
        QVERIFY(r.io.isOpen(1));
    }
    // Read only after the block above has destroyed the window, so the values come from the file
    // and not from a live window.
    QSettings s(expected, QSettings::IniFormat);
    QCOMPARE(s.value(QStringLiteral("Config/ComPort")).toString(), QStringLiteral("0"));
    QCOMPARE(s.value(QStringLiteral("Config/Baudrate")).toString(), QStringLiteral("4"));
    if (old.isNull()) qunsetenv("XDG_CONFIG_HOME");
    else qputenv("XDG_CONFIG_HOME", old);
}

// ---------------------------------------------------------------------------
// Failed sends

void TestFrmMainPort::failedSend_data() {
    QTest::addColumn<int>("failure");      // what the write returns instead, 0: none
    QTest::addColumn<int>("writeLimit");   // >= 0: bytes the write puts out at most
    QTest::addColumn<QString>("reason");   // empty: the frame went out
    QTest::newRow("whole frame") << 0 << -1 << QString();
    // Three different error codes share one reason text in the monitor.
    QTest::newRow("device gone") << int(SIO_HANGUP) << -1 << u("设备已断开");
    QTest::newRow("device file gone") << int(SIO_NODEVICE) << -1 << u("设备已断开");
    QTest::newRow("port no longer open") << int(SIO_NOTOPEN) << -1 << u("设备已断开");
    QTest::newRow("write timed out") << int(SIO_TIMEOUT) << -1 << u("写超时");
    // The frame is six bytes plus two check bytes, so a limit of 3 cuts it short. Part of it did
    // go out, so an answer is still awaited, unlike in the next row, where the limit is 0.
    QTest::newRow("3 of 8 bytes") << 0 << 3 << u("只写出 3 字节");
    QTest::newRow("no byte") << 0 << 0 << u("只写出 0 字节");
    QTest::newRow("other system error") << int(SIO_FAIL) << -1 << u("写入出错");
}

void TestFrmMainPort::failedSend() {
    QFETCH(int, failure);
    QFETCH(int, writeLimit);
    QFETCH(QString, reason);
    Rig r;
    r.make();
    r.open(0, 5);
    if (failure) r.io.failOp["write"] = failure;
    r.io.writeLimit = writeLimit;
    // The spy needs the window's cComm object, so it can be set up only after make().
    QSignalSpy sent(r.oComm(), &cComm::OnSend);
    const QString before = r.monitor()->text();
    r.click("Command28");

    const ByteArray frame = frameOf("00 03 00 3C 00 01");
    QCOMPARE(sent.count(), 1);   // raised whatever the outcome
    // The fake layer records what it was asked to write, not what went out: even with a limit of 3
    // the entry is the whole frame. A single entry also shows that the send is not repeated.
    QCOMPARE(r.io.writes(1), std::vector<ByteArray>{frame});
    const QString line = reason.isEmpty() ? u("发送: \r\n") + hexOf(frame)
                                          : u("发送失败: \r\n") + hexOf(frame) + u(" (") + reason + u(")");
    // Compared as a whole, so any further line printed by the failed send would fail the test.
    QCOMPARE(r.monitor()->text(), before + line + QStringLiteral("\r\n"));
    QVERIFY(r.sink.boxes.isEmpty());
    QCOMPARE(r.requests().PendingKind(), CommandSet::Relay1);
    // An answer is awaited only when something went out.
    QCOMPARE(r.requests().awaitingAnswer(), failure == 0 && writeLimit != 0);

    // The kind stays as for a send: an answer that still comes is decoded.
    r.io.failOp.clear();
    // Fed in every row, including those where no answer is awaited; RY1 must still change, because
    // the pending kind is still Relay1.
    r.io.feed(1, bytesOf("00 03 02 00 01 44 44"));
    r.clock.advance(1000);
    QCOMPARE(r.ind("RY1")->fillColor(), 255);
    QVERIFY(r.monitor()->text().endsWith(u("接收: \r\n00 03 02 00 01 44 44\r\n")));
}

// Supplies main(), which runs the slots. The moc file is included after it because the Q_OBJECT
// class is declared in this source file and not in a header.
QTEST_MAIN(TestFrmMainPort)
#include "test_frmmain_port.moc"
