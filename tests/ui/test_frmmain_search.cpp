// The main window on simulated time: the search front-end.
#include "FrmMainRig.h"

// Clicks Command1 and lets simulated time run until the search, which tries the rates of one port
// before it goes on to the next, enables the button again. The monitor's text, the two combo boxes
// and the detector pointer then show how it ended. What answers is either a module placed on one
// port at one rate or a write hook that feeds back chosen bytes. Each test builds its own Rig and
// calls make() before it touches a control. The later tests cover what outlasts a search: stray
// replies, a replaced detector, and a window closed during a search or before one.
class TestFrmMainSearch : public QObject {
    Q_OBJECT
private slots:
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
};

// ---------------------------------------------------------------------------
// Search front-end

namespace {
const ByteArray kProbe = requestFrame(CommandSet::Command::Probe);

// The simulated module (station address 1, inputs 1 and 3 on, at its baud
// code 5) on one port at one rate: it answers the probe with kAnswer.
void placeModule(Rig& r, int port, int rate) { r.modules.place(port, rate, SimModule(1, 0x05, 0, 5)); }
// The third byte counts the data bytes after it: 0A is ten, five words of two bytes. The frame
// ends in its CRC, which the bad CRC case below spoils by changing the last byte.
const ByteArray kAnswer = frameOf("00 03 0A 00 05 00 01 00 00 00 05 00 00");
// An upper bound for runUntil, 3,600,000 ms or one simulated hour. A search that never enables
// Command1 again fails its test instead of hanging it.
constexpr std::uint64_t kSearchLimit = 3600ull * 1000;   // simulated
}   // namespace

void TestFrmMainSearch::searchSelectsAnsweringPort() {
    Rig r;
    r.make();
    placeModule(r, 3, 9600);
    // Starts from 300, so that the 9600 expected below can only have been set by the search.
    r.combo("Combt")->setCurrentIndex(0);
    r.click("Command1");
    QVERIFY(r.runUntil([&] { return r.button("Command1")->isEnabled(); }, kSearchLimit));
    // The list holds no COM2, so COM3 is at index 1: the entry has to be found by its port, not by
    // counting.
    QCOMPARE(r.combo("ComboPort")->currentIndex(), 1);
    QCOMPARE(r.combo("ComboPort")->currentText(), QStringLiteral("COM3"));
    QCOMPARE(r.combo("Combt")->currentText(), QStringLiteral("9600"));
    const QString mon = r.monitor()->text();
    QVERIFY(mon.contains(u("开始检测: COM-3, 波特率 = 9600\r\n")));
    QVERIFY(mon.contains(u("完成检测: COM-1, 波特率 = 9600, 通讯超时\r\n")));
    QVERIFY(mon.contains(u("收到: \r\n    ") + hexOf(kAnswer) + QStringLiteral("\r\n")));
    QVERIFY(mon.endsWith(u("检测完成!\r\n")));
    QVERIFY(!r.search().detector());
    // The pending kind stays Detecting after the search has ended, whether or not a module was
    // found.
    QCOMPARE(r.requests().PendingKind(), CommandSet::Detecting);
    // Finding a module only selects its port and rate; the port itself is left closed.
    QCOMPARE(r.openPort(), 0);
    QVERIFY(r.sink.boxes.isEmpty());
    // The port controls kept the closed state all along; nothing was saved.
    QVERIFY(r.button("cmdOpenPort")->isEnabled());
    QVERIFY(!QFile::exists(r.settingsFile()));
}

void TestFrmMainSearch::searchPortWithoutEntry() {
    Rig r({1, 2});
    r.make();
    r.io.openable.insert(5);   // appears after the load
    placeModule(r, 5, 38400);
    r.combo("ComboPort")->setCurrentIndex(1);
    r.click("Command1");
    QVERIFY(r.runUntil([&] { return r.button("Command1")->isEnabled(); }, kSearchLimit));
    // COM5 could not be opened when the list was filled, so it has no entry to select. The port
    // selection stays where it was, and only the rate follows the module.
    QCOMPARE(r.combo("ComboPort")->currentIndex(), 1);
    QCOMPARE(r.combo("Combt")->currentText(), QStringLiteral("38400"));
    QVERIFY(r.monitor()->text().contains(u("开始检测: COM-5, 波特率 = 38400\r\n")));
}

void TestFrmMainSearch::searchStartResetsFields() {
    Rig r;
    r.make();
    // Both fields are moved off the values a search start gives them, or the reset would not show.
    r.combo("bt")->setCurrentIndex(7);
    r.get<QLineEdit>("fhGPRSaddr")->setText(QStringLiteral("12"));
    r.click("Command1");
    QCOMPARE(r.combo("bt")->currentText(), QStringLiteral("300"));
    // The reset leaves a single space in the field, not an empty text.
    QCOMPARE(r.get<QLineEdit>("fhGPRSaddr")->text(), QStringLiteral(" "));
    QVERIFY(!r.button("Command1")->isEnabled());
    QCOMPARE(r.requests().PendingKind(), CommandSet::Detecting);
    QVERIFY(r.search().detector());
    // The port controls stay in the closed state during the search.
    r.clock.advance(2000);
    QVERIFY(r.button("cmdOpenPort")->isEnabled());
    QVERIFY(!r.button("cmdClosePort")->isEnabled());
    QVERIFY(r.combo("ComboPort")->isEnabled());
}

void TestFrmMainSearch::searchFindsNothing() {
    Rig r;
    r.make();
    // Selections away from the first entries, so that a search that reset them or left them at the
    // last port tried would be noticed.
    r.combo("ComboPort")->setCurrentIndex(2);
    r.combo("Combt")->setCurrentIndex(7);
    r.click("Command1");
    QVERIFY(r.runUntil([&] { return r.button("Command1")->isEnabled(); }, kSearchLimit));
    QCOMPARE(r.combo("ComboPort")->currentIndex(), 2);
    QCOMPARE(r.combo("Combt")->currentIndex(), 7);
    const QString mon = r.monitor()->text();
    QVERIFY(mon.endsWith(u("检测完成!\r\n")));
    QVERIFY(!mon.contains(u("收到")));
    QVERIFY(!mon.contains(u("通讯正常")));
    // Each attempt that logs a start also logs an end, even when nothing answers.
    QCOMPARE(mon.count(u("开始检测: ")), mon.count(u("完成检测: ")));
    QVERIFY(mon.contains(u("完成检测: COM-4, 波特率 = 115200, 通讯超时\r\n")));
    QVERIFY(!r.search().detector());
    QVERIFY(r.sink.boxes.isEmpty());
    QCOMPARE(r.requests().PendingKind(), CommandSet::Detecting);
}

// What comes back on COM2 for each frame written there.
enum class Line { Echo, Noise, OneByte, EchoAndNoise, WrongShape, BadCrc, ModuleAt2400 };
// Lets the test table carry Line values in a QVariant. It has to stand before the first addColumn
// or QFETCH that uses the type.
Q_DECLARE_METATYPE(Line)

void TestFrmMainSearch::searchPassesEchoAndNoise_data() {
    QTest::addColumn<Line>("com2");
    QTest::addColumn<bool>("module");   // the module on COM3 at 19200, behind an echoing adapter
    QTest::newRow("echoing adapter, no module") << Line::Echo << true;
    QTest::newRow("noise") << Line::Noise << true;
    QTest::newRow("one byte") << Line::OneByte << true;
    QTest::newRow("echo and noise") << Line::EchoAndNoise << true;
    QTest::newRow("valid frame of another shape") << Line::WrongShape << true;
    QTest::newRow("answer with a bad CRC") << Line::BadCrc << true;
    QTest::newRow("echoing adapters, no module anywhere") << Line::Echo << false;
    // The module flag makes no difference in this row: the search ends on COM2 and never reaches
    // COM3.
    QTest::newRow("module on COM2 at 2400, not echoed") << Line::ModuleAt2400 << true;
}

void TestFrmMainSearch::searchPassesEchoAndNoise() {
    QFETCH(Line, com2);
    QFETCH(bool, module);
    Rig r({2, 3});   // COM1 missing
    r.make();
    // The write hook is given the port's baud code, not its rate, so the two rates it compares are
    // converted first.
    const int code19200 = Global::GetBaudCode(19200);
    const int code2400 = Global::GetBaudCode(2400);
    const ByteArray noise = bytesOf("5A F0 01");
    ByteArray badCrc = kAnswer;
    // Flips one bit of the CRC and leaves the rest of the answer as it was, so only the CRC test
    // can turn it down.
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
            // The CRC is right, but the frame carries two data bytes where the probe's answer has
            // ten.
            case Line::WrongShape: add(frameOf("00 03 02 00 05")); break;
            case Line::BadCrc: add(badCrc); break;
            case Line::ModuleAt2400:
                // At other rates nothing is fed back, so this port is silent at 300, unlike in the
                // other rows.
                if (code == code2400) add(kAnswer);
                break;
            }
        } else if (p == 3) {
            // The echo comes first and the answer right behind it, so the search has to find the
            // answer after its own probe in the same bytes.
            add(bytes);
            if (module && code == code19200 && bytes == kProbe) add(kAnswer);
        }
        if (!back.empty()) r.io.feed(p, back);
    };
    r.combo("ComboPort")->setCurrentIndex(0);
    r.combo("Combt")->setCurrentIndex(0);
    r.click("Command1");
    QVERIFY(r.runUntil([&] { return r.button("Command1")->isEnabled(); }, kSearchLimit));
    const QString mon = r.monitor()->text();
    QVERIFY(mon.endsWith(u("检测完成!\r\n")));
    QCOMPARE(mon.count(u("检测完成!")), 1);
    QVERIFY(!r.search().detector());
    QCOMPARE(r.openPort(), 0);
    // Whatever came back on COM2 at 300 was logged, and the search went on.
    const QStringList lines = mon.split(QStringLiteral("\r\n"));
    const int first = lines.indexOf(u("开始检测: COM-2, 波特率 = 300"));
    QVERIFY(first >= 0);
    // The log reads start, 收到, the bytes in hex, end, next start, hence the offsets 1, 3 and 4.
    // 通讯正常 says only that something came back: the search still goes on to 600.
    if (com2 != Line::ModuleAt2400) {
        QCOMPARE(lines.value(first + 1), u("收到: "));
        QCOMPARE(lines.value(first + 3), u("完成检测: COM-2, 波特率 = 300, 通讯正常"));
        QCOMPARE(lines.value(first + 4), u("开始检测: COM-2, 波特率 = 600"));
    }
    if (com2 == Line::ModuleAt2400) {
        // A module that answers is found where it answered.
        QCOMPARE(r.combo("ComboPort")->currentText(), QStringLiteral("COM2"));
        QCOMPARE(r.combo("Combt")->currentText(), QStringLiteral("2400"));
        QVERIFY(!mon.contains(u("COM-3")));
    } else if (module) {
        QCOMPARE(r.combo("ComboPort")->currentText(), QStringLiteral("COM3"));
        QCOMPARE(r.combo("Combt")->currentText(), QStringLiteral("19200"));
        QVERIFY(mon.endsWith(u("收到: \r\n    ") + hexOf(kProbe) + QLatin1Char(' ') + hexOf(kAnswer) +
                             u("\r\n完成检测: COM-3, 波特率 = 19200, 通讯正常\r\n检测完成!\r\n")));
        // Every rate of COM2 was tried (56000 the port refuses).
        QVERIFY(mon.contains(u("完成检测: COM-2, 波特率 = 115200, 通讯正常\r\n")));
        // 19200 is the seventh rate in the search's order: six attempts bring back only the echo,
        // and the seventh brings the answer and ends the search.
        QCOMPARE(mon.count(u("开始检测: COM-3")), 7);
    } else {
        // Nothing but echoes: the selections stay as they were.
        QCOMPARE(r.combo("ComboPort")->currentText(), QStringLiteral("COM2"));
        QCOMPARE(r.combo("Combt")->currentText(), QStringLiteral("300"));
        // COM16 is not among the rig's ports 2 and 3, yet it is logged as a timeout, just as a
        // silent port is.
        QVERIFY(mon.contains(u("完成检测: COM-16, 波特率 = 300, 通讯超时\r\n")));
    }
}

void TestFrmMainSearch::afterSearchRepliesAreLeftAlone() {
    Rig r;
    r.make();
    r.click("Command1");
    QVERIFY(r.runUntil([&] { return r.button("Command1")->isEnabled(); }, kSearchLimit));
    r.open(0, 5);
    QCOMPARE(r.openPort(), 1);
    const QString before = r.monitor()->text();
    r.io.feed(1, bytesOf("00 03 02 00 01 44 44"));
    r.clock.advance(2000);
    QCOMPARE(r.monitor()->text(), before);
    QCOMPARE(r.ind("RY1")->fillColor(), 0x404040);
    // No request is waiting, so the seven bytes stay in the receive buffer: they are neither
    // logged nor shown on the lamp.
    QCOMPARE(r.oComm()->DataLen(), 7);
    // The next command's reply is taken together with them and fails the CRC test.
    r.click("Command28");
    // Taken after the click, so that whatever the click itself logs is not mistaken for a reaction
    // to the reply.
    const QString sent = r.monitor()->text();
    r.io.feed(1, bytesOf("00 03 02 00 01 44 44"));
    r.clock.advance(2000);
    // Seven old bytes and seven new ones are removed as one block of fourteen. The reply is lost
    // with them, and the lamp keeps its colour.
    QCOMPARE(r.oComm()->DataLen(), 0);
    QCOMPARE(r.monitor()->text(), sent);
    QCOMPARE(r.ind("RY1")->fillColor(), 0x404040);
}

void TestFrmMainSearch::secondSearchReplacesFirst() {
    Rig r;
    r.make();
    r.click("Command1");
    r.clock.advance(1500);
    // A QPointer turns null when its object is deleted, which lets the test tell a detector that
    // is merely cut off from one that is gone.
    QPointer<cAutoComm> first = r.search().detector();
    QVERIFY(first);
    // The running search keeps the button disabled, and a disabled button ignores clicks, so it is
    // enabled by hand to start a second search.
    r.button("Command1")->setEnabled(true);
    r.click("Command1");
    QPointer<cAutoComm> second = r.search().detector();
    QVERIFY(second && second != first);
    // The first one no longer reaches the window, and it goes at the next turn of the event loop.
    QVERIFY(first);
    const QString before = r.monitor()->text();
    // Port 99 and rate 1234 would stand out in the log. AllOK from the old detector must not end
    // the new search or enable the button either.
    emit first->StartDetect(99, 1234);
    emit first->AllOK();
    QCOMPARE(r.monitor()->text(), before);
    QVERIFY(!r.button("Command1")->isEnabled());
    QCOMPARE(r.search().detector(), second.data());
    // Advancing the simulated clock does not carry out deferred deletions, so they are delivered
    // here explicitly.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!first);
    placeModule(r, 4, 115200);
    QVERIFY(r.runUntil([&] { return r.button("Command1")->isEnabled(); }, kSearchLimit));
    QCOMPARE(r.combo("ComboPort")->currentText(), QStringLiteral("COM4"));
    QCOMPARE(r.combo("Combt")->currentText(), QStringLiteral("115200"));
    // Only the second search reports its end; the replaced one leaves no closing line.
    QCOMPARE(r.monitor()->text().count(u("检测完成!")), 1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!second);
}

void TestFrmMainSearch::unloadDuringSearch() {
    Rig r;
    r.make();
    r.click("Command1");
    r.clock.advance(1500);
    QPointer<cAutoComm> ac = r.search().detector();
    QVERIFY(ac);
    QVERIFY(r.w->close());
    QVERIFY(!r.search().detector());
    QVERIFY(!r.oComm());
    QCOMPARE(r.openPort(), 0);
    // Closing the window does not destroy it, so its monitor can still be read and compared.
    const QString before = r.monitor()->text();
    r.clock.advance(60000);   // nothing ticks into a released detector
    QCOMPARE(r.monitor()->text(), before);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!ac);
}

void TestFrmMainSearch::buttonsAfterUnload() {
    // Shown again after its unload, the window has no port object: the
    // buttons must stay harmless.
    Rig r;
    r.make();
    QVERIFY(r.w->close());
    r.w->Show();
    r.click("cmdOpenPort");
    r.click("Command28");
    r.click("Command1");
    r.click("cmdClosePort");
    // Gives timers that one of the clicks might have started the time to fire before the checks.
    r.clock.advance(5000);
    QVERIFY(!r.oComm());
    QVERIFY(!r.search().detector());
    QCOMPARE(r.openPort(), 0);
    // Counts from the start of the test, which ran no search before the close, so a single write
    // by one of the buttons would show.
    QCOMPARE(r.io.count("write"), 0);
}

// Supplies main() with the application object the widgets need. The .moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestFrmMainSearch)
#include "test_frmmain_search.moc"
