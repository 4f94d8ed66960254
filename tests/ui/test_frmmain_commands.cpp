// The main window on simulated time: the command path: buttons, replies, one request at a time.
#include "FrmMainRig.h"

// Drives the main window by its own buttons and follows a request out to the in-memory port and
// its answer back to the lamps, fields and monitor text. Each test builds its own Rig, and
// simulated time moves only when the test advances the clock, so delays can be checked exactly. A
// click either goes out, waits in the request queue or is refused with a message box. Received
// bytes first raise OnComm after a quiet gap, then a reply timer takes them, and the pending kind
// decides what they mean. Tests must therefore open the port, click, feed and advance in that
// order.
class TestFrmMainCommands : public QObject {
    Q_OBJECT
private slots:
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
};

// ---------------------------------------------------------------------------
// Command path

void TestFrmMainCommands::commandButtons_data() {
    // One row per command button, with the request text expected on the line and the reply kind
    // that the click must leave pending.
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("request");
    QTest::addColumn<int>("kind");
    using namespace CommandSet;
    // The button's name serves as both the row name and the first column, so a failing row names
    // its button.
    auto row = [](const char* b, const char* text, int kind) {
        QTest::newRow(b) << QString::fromLatin1(b) << QString::fromLatin1(text) << kind;
    };
    // The fixed requests as the command set holds them.
    auto fixed = [&row](const char* b, Command c) { row(b, Entry(c).requestText, Entry(c).replyKind); };
    // The button numbers follow no pattern: 25 switches relay 5 on and 24 switches it off, while
    // for relay 2 the lower number, 13, is on. Each pairing is therefore spelled out.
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
    // These two requests are built from what the form holds. 300 is 0x012C, sent high byte first
    // as 01 2C.
    row("Command21", "00 06 00 01 01 2C", LogOnly);   // address field "300"
    // The value sent is the list index and not the rate: 115200 is entry 11, hence 00 0B.
    row("Command6", "00 06 00 03 00 0B", LogOnly);    // bt "115200"
}

// Clicks one button on an open port and checks the bytes written, the pending kind and the monitor
// text.
void TestFrmMainCommands::commandButtons() {
    QFETCH(QString, button);
    QFETCH(QString, request);
    QFETCH(int, kind);
    Rig r;
    r.make();
    r.open(0, 5);
    // The address and the baud choice are filled in for each row, but just the rows Command21 and
    // Command6 have them in their expected request.
    r.get<QLineEdit>("fhGPRSaddr")->setText(QStringLiteral("300"));
    r.combo("bt")->setCurrentIndex(11);
    // A marker line in the monitor. Since the text must end with the marker followed directly by
    // the sent frame, any extra line logged by the click fails the test.
    r.w->AppendMonitor(QStringLiteral("-"));
    // Forgets the calls recorded while the port was opened, so the count of one write below
    // belongs to the click alone.
    r.io.clearCalls();
    r.button(button.toLatin1().constData())->click();
    const ByteArray frame = FrameCodec::GetFrameForHexString(request.toStdString());
    QCOMPARE(r.io.writes(1).size(), size_t(1));
    QCOMPARE(r.io.writes(1).front(), frame);
    QCOMPARE(int(r.requests().PendingKind()), kind);
    QVERIFY(r.monitor()->text().endsWith(u("-\r\n发送: \r\n") + hexOf(frame) + QStringLiteral("\r\n")));
    QVERIFY(r.sink.boxes.isEmpty());
    // Reading the address blanks the field to a single space at once, so an old address cannot
    // pass for the answer. The rows in replies_data() that decode nothing expect this same space.
    if (button == QLatin1String("Command20")) QCOMPARE(r.get<QLineEdit>("fhGPRSaddr")->text(), QStringLiteral(" "));
}

// The kind column shows that a click refused for a closed port still sets the pending kind, for
// reads and writes alike.
void TestFrmMainCommands::commandWithPortClosed_data() {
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

void TestFrmMainCommands::commandWithPortClosed() {
    QFETCH(QString, button);
    QFETCH(int, kind);
    Rig r;
    r.make();
    // Gives Command6 a selection. Without one it would stop at its own message, as in
    // setBaudWithoutSelection(), and not get as far as the closed port.
    r.combo("bt")->setCurrentIndex(3);
    r.click("Command9");   // some other kind first (Input2), also refused
    QCOMPARE(r.sink.boxes.size(), 1);
    const QString before = r.monitor()->text();
    r.button(button.toLatin1().constData())->click();
    QCOMPARE(int(r.requests().PendingKind()), kind);
    // A refused command must reach neither the port nor the monitor; the message box is its only
    // visible trace.
    QCOMPARE(r.io.count("write"), 0);
    QCOMPARE(r.monitor()->text(), before);
    QCOMPARE(r.sink.boxes.size(), 2);
    // Box 0 belongs to the Command9 click above, so the row's own message is box 1.
    QCOMPARE(r.sink.boxes[1].text, u("串口未打开!"));
    QVERIFY(r.sink.boxes[1].title.isEmpty());   // the application's title
    QVERIFY(r.sink.boxes[1].icon);
}

// The missing selection is found before anything else changes, so the click neither writes nor
// touches the pending kind.
void TestFrmMainCommands::setBaudWithoutSelection() {
    Rig r;
    r.make();
    r.open(0, 5);
    // Leaves Relay1 pending, a kind that Command6 would replace with LogOnly if it went through.
    r.click("Command28");
    r.io.clearCalls();
    // The test depends on the list starting without a selection, so this is checked first.
    QCOMPARE(r.combo("bt")->currentIndex(), -1);
    r.click("Command6");
    QCOMPARE(r.io.count("write"), 0);
    QCOMPARE(r.requests().PendingKind(), CommandSet::Relay1);
    QCOMPARE(r.sink.boxes.size(), 1);
    QCOMPARE(r.sink.boxes[0].text, u("请先选择\r\n"));
    QVERIFY(r.sink.boxes[0].title.isEmpty());
    // This message carries no icon, unlike the one for a closed port.
    QVERIFY(!r.sink.boxes[0].icon);
}

// Each row names a button, the bytes that answer it and the widgets to look at afterwards. Lamp
// values are fill colours in decimal: 255 is on, 0 is off, and 4210752 (0x404040) is the colour of
// a lamp that no answer has set yet.
void TestFrmMainCommands::replies_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("reply");   // bytes as received
    QTest::addColumn<QStringList>("targets");
    QTest::addColumn<QStringList>("values");   // after processing
    QTest::addColumn<bool>("logged");
    QTest::addColumn<bool>("echo");      // an echoing adapter hands the frame sent back first
    QTest::addColumn<QString>("note");   // the line after the received frame, if any
    // Adds the checksum to a payload, so a row can state a deliberately odd frame that is still
    // valid on the line.
    auto crc = [](const char* payload) { return hexOf(frameOf(payload)); };
    const QStringList ins = {"IN1", "IN2", "IN3", "IN4"};
    // The checksum is written out here as 44 44, so this row does not depend on the helper's own
    // calculation.
    QTest::newRow("relay 1 on") << "Command28"
                                << "00 03 02 00 01 44 44" << QStringList{"RY1"} << QStringList{"255"} << true << false
                                << QString();
    QTest::newRow("relay 1 off") << "Command28" << crc("00 03 02 00 00") << QStringList{"RY1"} << QStringList{"0"}
                                 << true << false << QString();
    // RY1 is listed as a second target to show that the answer lights the lamp asked for and no
    // other: the same payload lit RY1 in the first row.
    QTest::newRow("relay 6 on") << "Command33" << crc("00 03 02 00 01") << QStringList{"RY6", "RY1"}
                                << QStringList{"255", "4210752"} << true << false << QString();
    QTest::newRow("input 2 on") << "Command9" << crc("00 03 02 00 01") << QStringList{"IN2", "IN1"}
                                << QStringList{"255", "4210752"} << true << false << QString();
    QTest::newRow("all inputs 0F") << "Command12" << crc("00 03 02 00 0F") << ins
                                   << QStringList{"255", "255", "255", "255"} << true << false << QString();
    QTest::newRow("all inputs 00") << "Command12" << crc("00 03 02 00 00") << ins << QStringList{"0", "0", "0", "0"}
                                   << true << false << QString();
    // The value is a bit mask with input 1 in the lowest bit: 05 is binary 0101, so inputs 1 and 3
    // are on and 2 and 4 are off.
    QTest::newRow("all inputs 05") << "Command12" << crc("00 03 02 00 05") << ins << QStringList{"255", "0", "255", "0"}
                                   << true << false << QString();
    // The low half, 5, would be a valid mask by itself, but bits are set beyond the four inputs.
    // The whole answer is then ignored and not masked down, though it is still logged.
    QTest::newRow("all inputs F5: impossible, nothing shown")
        << "Command12" << crc("00 03 02 00 F5") << ins << QStringList{"4210752", "4210752", "4210752", "4210752"}
        << true << false
        << QString();
    // High byte first: 01 2C is 1 * 256 + 44 = 300.
    QTest::newRow("station address 300") << "Command20" << crc("00 03 02 01 2C") << QStringList{"fhGPRSaddr"}
                                         << QStringList{"300"} << true << false << QString();
    // The largest address shows that the two bytes are read as unsigned; as a signed number FF FF
    // would show -1.
    QTest::newRow("station address 65535") << "Command20" << crc("00 03 02 FF FF") << QStringList{"fhGPRSaddr"}
                                           << QStringList{"65535"} << true << false << QString();
    // The checksum is right but there is no data to decode, so the field keeps the space that the
    // click put there.
    QTest::newRow("station address, 4-byte frame")
        << "Command20" << crc("00 03") << QStringList{"fhGPRSaddr"} << QStringList{" "} << true << false << QString();
    QTest::newRow("device baud 0B") << "Command7" << crc("00 03 02 00 0B") << QStringList{"bt"} << QStringList{"115200"}
                                    << true << false << QString();
    // 0C is 12, one past the entry for 115200 at 11. The list stays on 2400, which replies()
    // selects beforehand.
    QTest::newRow("device baud 0C unchanged") << "Command7" << crc("00 03 02 00 0C") << QStringList{"bt"}
                                              << QStringList{"2400"} << true << false << QString();
    // Entry 8 is the rate that the form's guard does not let stand, so an answer of 08 also ends
    // on 9600, just as a choice by hand does.
    QTest::newRow("device baud 08 guarded") << "Command7" << crc("00 03 02 00 08") << QStringList{"bt"}
                                            << QStringList{"9600"} << true << false << QString();
    // The last checksum byte is 45 where 44 is right. Such a frame is neither decoded nor logged.
    QTest::newRow("bad CRC") << "Command28"
                             << "00 03 02 00 01 44 45" << QStringList{"RY1"} << QStringList{"4210752"} << false << false
                             << QString();
    QTest::newRow("too short for its kind")
        << "Command28" << crc("00 03") << QStringList{"RY1"} << QStringList{"4210752"} << true << false << QString();
    // Two bytes cannot hold a payload and a checksum, so nothing is logged, whereas the four-byte
    // frame in the row before is.
    QTest::newRow("two bytes") << "Command28"
                               << "00 03" << QStringList{"RY1"} << QStringList{"4210752"} << false << false
                               << QString();
    QTest::newRow("one byte") << "Command28"
                              << "01" << QStringList{"RY1"} << QStringList{"4210752"} << false << false << QString();
    // The answer to a write is a copy of the request, so a single copy could be the adapter's echo
    // as well as the module's answer. It is logged, but the lamp stays as it was; the last row of
    // the table shows two copies setting it.
    QTest::newRow("echo of a write") << "Command3" << crc("00 06 00 3C 00 01") << QStringList{"RY1"}
                                     << QStringList{"4210752"} << true << false << QString();

    // Exception replies: named after the received frame, nothing decoded.
    const QString exc02 = u("异常应答: 功能码 03, 异常码 02 (非法数据地址)");
    // An exception answer carries the function code with its top bit set: 83 is 03 + 80 in hex,
    // followed by the exception code 02. The note gives the plain function code.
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
    // The same rule for a write: 86 is reported as function 06. The second 06 is the exception
    // code and only happens to match.
    QTest::newRow("exception to a write")
        << "Command3" << crc("00 86 06") << QStringList{"RY1"} << QStringList{"4210752"} << true << false
        << u("异常应答: 功能码 06, 异常码 06 (从站设备忙)");
    QTest::newRow("exception 05, named") << "Command28" << crc("00 83 05") << QStringList{"RY1"}
                                         << QStringList{"4210752"} << true << false
                                         << u("异常应答: 功能码 03, 异常码 05 (确认)");
    // A code without a known name still gets its note, which then ends after the number with no
    // brackets.
    QTest::newRow("exception 07, no name")
        << "Command28" << crc("00 83 07") << QStringList{"RY1"} << QStringList{"4210752"} << true << false
        << u("异常应答: 功能码 03, 异常码 07");
    // Valid frames of another shape than the kind expects: logged, nothing decoded.
    QTest::newRow("station byte 01") << "Command28" << crc("01 03 02 00 01") << QStringList{"RY1"}
                                     << QStringList{"4210752"} << true << false << QString();
    QTest::newRow("function 06") << "Command9" << crc("00 06 02 00 01") << QStringList{"IN2"} << QStringList{"4210752"}
                                 << true << false << QString();
    // The first two data bytes, 01 2C, would read as 300, but the byte count must be 02 for a
    // single value, so the field stays blank.
    QTest::newRow("byte count 04") << "Command20" << crc("00 03 04 01 2C 00 00") << QStringList{"fhGPRSaddr"}
                                   << QStringList{" "} << true << false << QString();
    // The byte count says 02 but three data bytes follow. The value 0B in its usual place must not
    // be taken from a frame of the wrong length.
    QTest::newRow("eight bytes") << "Command7" << crc("00 03 02 00 0B 00") << QStringList{"bt"} << QStringList{"2400"}
                                 << true << false << QString();
    // Station and function code fit here, yet the third byte is part of a register address and no
    // byte count, so a stray request is not mistaken for an answer.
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
    // Only the echo arrives: it is logged as received and must not be decoded as the answer to the
    // request it copies.
    QTest::newRow("echo only, read relay 1")
        << "Command28"
        << "" << QStringList{"RY1"} << QStringList{"4210752"} << true << true << QString();
    QTest::newRow("echo only, read all inputs")
        << "Command12"
        << "" << ins << QStringList{"4210752", "4210752", "4210752", "4210752"} << true << true << QString();
    QTest::newRow("echo + exception") << "Command28"
                                      << "00 83 02 91 31" << QStringList{"RY1"} << QStringList{"4210752"} << true
                                      << true << exc02;
    // The bad second frame spoils the whole take: the echo in front of it, valid by itself, is not
    // logged either.
    QTest::newRow("echo + bad CRC") << "Command28"
                                    << "00 03 02 00 01 44 45" << QStringList{"RY1"} << QStringList{"4210752"} << false
                                    << true << QString();
    // The module confirmed the write: its lamp follows.
    QTest::newRow("echo of a write + its answer") << "Command3" << crc("00 06 00 3C 00 01") << QStringList{"RY1"}
                                                  << QStringList{"255"} << true << true << QString();
}

// Sends one request, feeds the row's bytes in one piece and lets enough time pass for them to be
// taken, then checks widgets, monitor, receive buffer and timer.
void TestFrmMainCommands::replies() {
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
    // Puts the list on 2400, a rate that no decoded answer in the table gives, so an unchanged
    // list can be told from a set one.
    r.combo("bt")->setCurrentIndex(3);
    r.button(button.toLatin1().constData())->click();
    const QString afterSend = r.monitor()->text();
    // The echo is a copy of the frame just written, placed in front of the answer as an echoing
    // adapter would deliver it.
    ByteArray received = echo ? r.io.writes(1).back() : ByteArray{};
    const ByteArray answer = bytesOf(reply);
    received.insert(received.end(), answer.begin(), answer.end());
    r.io.feed(1, received);
    // Quiet gap, then one Timer1 interval.
    r.clock.advance(1000);
    for (int i = 0; i < targets.size(); ++i) QCOMPARE(indicatorValue(r.w->findChild<QWidget*>(targets[i])), values[i]);
    // The expected log is built up from the text after sending and compared whole, so a missing
    // line and an extra one both fail.
    QString expectLog = afterSend;
    if (logged) expectLog += u("接收: \r\n") + hexOf(received) + QStringLiteral("\r\n");
    if (!note.isEmpty()) expectLog += note + QStringLiteral("\r\n");
    QCOMPARE(r.monitor()->text(), expectLog);
    // The buffer must be empty and the timer stopped even for rows that log nothing, or leftover
    // bytes would run into the next answer.
    QCOMPARE(r.oComm()->DataLen(), 0);
    QVERIFY(!r.requests().replyTimer().isEnabled());
}

// An answer that arrives in two pieces must be joined: each OnComm starts the reply timer anew,
// and the bytes stay in the buffer until it fires.
void TestFrmMainCommands::onCommRestartsTimer1() {
    Rig r;
    r.make();
    r.open(0, 5);
    r.click("Command28");
    QSignalSpy comm(r.oComm(), &cComm::OnComm);
    // First part of the reply; at its OnComm Timer1 starts, and the rest
    // arrives before Timer1 fires.
    r.io.feed(1, bytesOf("00 03 02"));
    QVERIFY(r.runUntil([&] { return comm.count() == 1; }, 1000));
    QVERIFY(r.requests().replyTimer().isEnabled());
    const std::uint64_t firstOnComm = r.clock.now();
    r.io.feed(1, bytesOf("00 01 44 44"));
    QVERIFY(r.runUntil([&] { return comm.count() == 2; }, 1000));
    // The second OnComm has to come before the first 300 ms interval is over; otherwise the timer
    // would have fired in between and nothing would show a restart.
    QVERIFY(r.clock.now() - firstOnComm < 300);
    QVERIFY(r.requests().replyTimer().isEnabled());
    // Three bytes and four bytes: OnComm by itself takes nothing out of the buffer.
    QCOMPARE(r.oComm()->DataLen(), 7);
    // Both pieces are taken together one interval after the second OnComm.
    const std::uint64_t second = r.clock.now();
    r.clock.advanceTo(second + 299);
    // One millisecond early the lamp is still unset. A timer left running from the first OnComm
    // would already have fired by now.
    QCOMPARE(r.ind("RY1")->fillColor(), 0x404040);
    r.clock.advanceTo(second + 300);
    QCOMPARE(r.ind("RY1")->fillColor(), 255);
}

// Pieces further apart than quiet gap and Timer1 together: each is taken on
// its own, fails the CRC test and leaves no trace.
void TestFrmMainCommands::piecesFarApartTakenApart() {
    // The counterpart of the test above: here a full second passes between the pieces, so the
    // timer fires on each of them.
    Rig r;
    r.make();
    r.open(0, 5);
    r.click("Command31");
    const QString monitor = r.monitor()->text();
    const ByteArray reply = frameOf("00 03 02 00 01");
    // Splits the seven-byte answer into three and four bytes, neither of which is a valid frame.
    const ByteArray first(reply.begin(), reply.begin() + 3);
    const ByteArray second(reply.begin() + 3, reply.end());
    r.io.feed(1, first);
    r.clock.advance(1000);
    // LastReply() shows that the piece really was taken off the line, even though the unchanged
    // monitor gives no sign of it.
    QCOMPARE(r.requests().LastReply(), first);
    QCOMPARE(r.monitor()->text(), monitor);
    r.io.feed(1, second);
    r.clock.advance(1000);
    QCOMPARE(r.requests().LastReply(), second);
    QCOMPARE(r.monitor()->text(), monitor);
    QCOMPARE(r.ind("RY4")->fillColor(), 0x404040);
    QCOMPARE(r.oComm()->DataLen(), 0);
}

void TestFrmMainCommands::addressValidation_data() {
    // Accepted are decimal numbers from 0 to 65535, with spaces around them or zeros in front. The
    // second column is the request without its checksum.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("request");   // empty: refused
    QTest::newRow("0") << "0"
                       << "00 06 00 01 00 00";
    QTest::newRow("1") << "1"
                       << "00 06 00 01 00 01";
    QTest::newRow("256") << "256"
                         << "00 06 00 01 01 00";
    QTest::newRow("65535") << "65535"
                           << "00 06 00 01 FF FF";
    QTest::newRow("spaces around") << " 300 "
                                   << "00 06 00 01 01 2C";
    QTest::newRow("leading zeros") << "00300"
                                   << "00 06 00 01 01 2C";
    // Ten characters, but the value is in range: the limit is on the number and not on its length.
    QTest::newRow("many leading zeros") << "0000065535"
                                        << "00 06 00 01 FF FF";
    QTest::newRow("zeros only") << "000"
                                << "00 06 00 01 00 00";
    QTest::newRow("empty") << ""
                           << "";
    // A single space is what the field holds while an address read is unanswered, so setting the
    // address at that moment is refused.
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
    // The first number that does not fit two bytes. Cut to 16 bits it would be sent as address 0.
    QTest::newRow("65536") << "65536"
                           << "";
    QTest::newRow("065536") << "065536"
                            << "";
    QTest::newRow("99999") << "99999"
                           << "";
    // Cut to 16 bits this would become 70000 - 65536 = 4464, a valid address that nobody typed.
    QTest::newRow("70000") << "70000"
                           << "";
    QTest::newRow("hex") << "0x10"
                         << "";
    QTest::newRow("inner space") << "1 2"
                                 << "";
    // Too long for a 64-bit integer, so the conversion itself must fail cleanly and not wrap into
    // the range.
    QTest::newRow("30 digits") << "123456789012345678901234567890"
                               << "";
    // Unicode counts these characters as digits, so a check for digits in general would let them
    // pass; just 0 to 9 are accepted.
    QTest::newRow("full-width digits") << u("１２") << "";
}

void TestFrmMainCommands::addressValidation() {
    QFETCH(QString, text);
    QFETCH(QString, request);
    Rig r;
    r.make();
    r.open(0, 5);
    r.click("Command28");   // PendingKind Relay1, answered
    r.io.feed(1, frameOf("00 03 02 00 01"));
    r.clock.advance(1000);
    // The earlier read must be finished first. While its answer was still awaited, Command21 would
    // wait in the queue and no write would be seen.
    QVERIFY(!r.requests().awaitingAnswer());
    r.io.clearCalls();
    r.get<QLineEdit>("fhGPRSaddr")->setText(text);
    r.click("Command21");
    // A refused address changes nothing, not even the kind of reply expected.
    QCOMPARE(r.requests().PendingKind(), request.isEmpty() ? CommandSet::Relay1 : CommandSet::LogOnly);
    if (request.isEmpty()) {
        // Refused input leads to exactly one message box with an icon and no write.
        QCOMPARE(r.io.count("write"), 0);
        QCOMPARE(r.sink.boxes.size(), 1);
        QCOMPARE(r.sink.boxes[0].text, u("站地址必须是0到65535之间的整数"));
        QVERIFY(r.sink.boxes[0].icon);
        QVERIFY(r.sink.boxes[0].title.isEmpty());
        QVERIFY(!r.monitor()->text().endsWith(QStringLiteral("2C\r\n")));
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
void TestFrmMainCommands::oneRequestAtATime_data() {
    // Two or three reads are clicked at set times while the module answers with a set delay. The
    // table varies the delay and the number of answers.
    QTest::addColumn<int>("lateMs");
    QTest::addColumn<QStringList>("clicks");   // "button@ms"
    QTest::addColumn<QStringList>("lamps");    // "RYn=colour" at the end
    QTest::addColumn<bool>("firstDropped");    // the first answer came too late and was dropped
    QTest::addColumn<int>("answers");
    // The second click comes 150 ms after the first. With answers 400 or 700 ms late it falls in
    // the wait for the first one and has to be queued.
    const QStringList two = {"Command28@0", "Command29@150"};
    QTest::newRow("prompt answers") << 0 << two << QStringList{"RY2=0", "RY1=255"} << false << -1;
    QTest::newRow("answer 400 ms late, within the wait")
        << 400 << two << QStringList{"RY2=0", "RY1=255"} << false << -1;
    // The second request goes unanswered, so RY2 keeps its unset colour while RY1 is still
    // decoded.
    QTest::newRow("only the first answered, 400 ms late")
        << 400 << two << QStringList{"RY2=4210752", "RY1=255"} << false << 1;
    // The first answer comes after the wait has run out. It must not be credited to relay 1 or
    // taken for relay 2, so RY1 stays unset and RY2 shows its own answer, 0.
    QTest::newRow("answer 700 ms late, after the wait")
        << 700 << two << QStringList{"RY2=0", "RY1=4210752"} << true << -1;
    // The clicks are deliberately not in relay order; the monitor text checked at the end proves
    // that they go out in the order clicked.
    QTest::newRow("three clicks at once, none lost") << 400 << QStringList{"Command29@0", "Command28@0", "Command30@0"}
                                                     << QStringList{"RY2=0", "RY1=255", "RY3=0"} << false << -1;
}

void TestFrmMainCommands::oneRequestAtATime() {
    QFETCH(int, lateMs);
    QFETCH(QStringList, clicks);
    QFETCH(QStringList, lamps);
    QFETCH(bool, firstDropped);
    QFETCH(int, answers);
    Rig r;
    SimModule module(1, 0, 0x01);
    int heard = 0;
    // Stands in for the module: each write to the port schedules an answer on the fake clock, so
    // the delay is counted from the moment of sending.
    r.io.onWrite = [&](int port, int, const ByteArray& request) {
        // With answers at 1 the first write finds heard at 0 and is answered, and the second finds
        // 1 and is dropped. At -1 the count is not used.
        if (answers >= 0 && heard++ >= answers) return;
        r.clock.at(r.clock.now() + static_cast<std::uint64_t>(lateMs),
                   [&r, port, reply = module.handle(request)] { r.io.feed(port, reply); });
    };
    r.make();
    r.open(0, 5);
    QCOMPARE(r.openPort(), 1);
    const int wait = r.requests().AnswerWaitMs();
    // Integer arithmetic: 160000 / 9600 is 16.67, cut to 16 ms, with the fixed allowance added on
    // top. The 9600 is the rate that open(0, 5) selects.
    QCOMPARE(wait, 16 * 10 * 1000 / 9600 + RequestQueue::kAnswerAllowanceMs);
    const QString start = r.monitor()->text();
    std::vector<std::uint64_t> sentAt;   // when each request went out
    for (const QString& c : clicks) {
        const QStringList parts = c.split(QLatin1Char('@'));
        // The times are absolute clock readings, not delays. The button name is copied into the
        // callback because parts is gone by the time it runs.
        r.clock.at(parts[1].toULongLong(), [&r, name = parts[0].toLatin1()] { r.click(name.constData()); });
    }
    // Ten simulated seconds leave room for the waits to run out and the queue to empty. Steps of
    // 10 ms set the precision of the recorded times.
    while (r.clock.now() < 10000) {
        r.clock.advance(10);
        if (r.io.writes(1).size() > sentAt.size()) sentAt.push_back(r.clock.now());
    }
    // As many requests as clicks, and nothing left in the queue or awaited: no click is lost or
    // sent twice.
    QCOMPARE(sentAt.size(), size_t(clicks.size()));
    QCOMPARE(r.requests().queuedRequests(), size_t(0));
    QVERIFY(!r.requests().awaitingAnswer());
    for (const QString& l : lamps) {
        const QStringList kv = l.split(QLatin1Char('='));
        QCOMPARE(r.ind(kv[0].toLatin1().constData())->fillColor(), kv[1].toInt());
    }
    // Each request went out only after the answer before it had been taken,
    // or once the wait and a quiet line had passed.
    for (std::size_t i = 1; i < sentAt.size(); ++i) {
        const std::uint64_t gap = sentAt[i] - sentAt[i - 1];
        // An answer arrives lateMs after its request and is taken only after a quiet gap, so the
        // next request cannot follow sooner than both together.
        QVERIFY2(gap > static_cast<std::uint64_t>(lateMs + cComm::kQuietGapMs),
                 qPrintable(QStringLiteral("request %1 after %2 ms").arg(i).arg(gap)));
        // When the answer was dropped, the wait for it and the wait for a quiet line both come
        // first, which makes at least two waits.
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
        const int on = cmd == CommandSet::Command::ReadRelay1 ? 1 : 0;
        expect += u("发送: \r\n") + hexOf(requestFrame(cmd)) + QStringLiteral("\r\n");
        // With one answer only the first request gets a received block. A dropped answer is still
        // expected here, ahead of the next request.
        if (answers < 0 || i < answers)
            expect +=
                u("接收: \r\n") + hexOf(frameOf(on ? "00 03 02 00 01" : "00 03 02 00 00")) + QStringLiteral("\r\n");
    }
    QCOMPARE(r.monitor()->text(), expect);
}

// A line that never falls quiet (a byte every 60 ms, no module): the request
// after the unanswered one still goes out, once the wait for the answer and
// then the wait for a quiet line have each run their bound; the bytes taken
// off the line meanwhile are logged.
void TestFrmMainCommands::quietLineWaitIsBounded() {
    // Guards against a queue that stalls for good: on a noisy line the wait for silence must give
    // up at some point.
    Rig r;
    r.make();
    r.open(0, 5);
    const std::uint64_t wait = static_cast<std::uint64_t>(r.requests().AnswerWaitMs());
    // Each call feeds one byte and schedules the next 60 ms later, so the noise goes on for as
    // long as the clock is advanced.
    std::function<void()> chatter = [&] {
        r.io.feed(1, bytes({0x5A}));
        r.clock.at(r.clock.now() + 60, chatter);
    };
    r.clock.at(0, chatter);
    r.click("Command28");
    r.clock.advance(10);
    r.click("Command29");
    QCOMPARE(r.io.writes(1).size(), size_t(1));
    // The second click is held back: one request is on the line and one is in the queue.
    QCOMPARE(r.requests().queuedRequests(), size_t(1));
    // Two waits, one for the answer and one for the quiet line, each bounded by kQuietBound times
    // the answer wait. Two poll intervals are added for the steps in which the port is looked at.
    const std::uint64_t bound = 2 * RequestQueue::kQuietBound * wait + 2 * cComm::kPollIntervalMs;
    QVERIFY(r.runUntil([&] { return r.io.writes(1).size() == 2; }, bound));
    // The lower limit matters as much: sending earlier would mean that one of the two waits was
    // cut short.
    QVERIFY(r.clock.now() >= 2 * RequestQueue::kQuietBound * wait);
    QCOMPARE(r.requests().PendingKind(), CommandSet::Relay2);
    const QStringList lines = r.monitor()->text().split(QStringLiteral("\r\n"));
    // The last received block is the one logged right before the second request, so the lines
    // after it can be checked by position.
    const int at = lines.lastIndexOf(u("接收: "));
    QVERIFY(at > 0);
    // The line holds several bytes in a row: the noise is collected and logged together, not byte
    // by byte.
    QVERIFY(lines[at + 1].startsWith(QStringLiteral("5A 5A 5A")));
    QCOMPARE(lines[at + 2], u("发送: "));
    QCOMPARE(lines[at + 3], hexOf(requestFrame(CommandSet::Command::ReadRelay2)));
    // None of the noise was decoded for the unanswered first request, so its lamp still has the
    // unset colour.
    QCOMPARE(r.ind("RY1")->fillColor(), 0x404040);
}

QTEST_MAIN(TestFrmMainCommands)
#include "test_frmmain_commands.moc"
