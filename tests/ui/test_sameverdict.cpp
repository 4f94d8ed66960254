// One table of replies through both programs: the window (ReplyView) and
// tq38ctl (the link's judgement) give the same verdict on the same bytes.
// The window shows it its way: a sound answer decoded, an exception named,
// a failed CRC test dropped without a trace, anything else logged only.
#include "Bytes.h"
#include "CommandSet.h"
#include "CtlLink.h"
#include "FrameCodec.h"
#include "ReplyRules.h"
#include "ReplyView.h"

#include <QtTest>

using namespace CommandSet;
using ReplyRules::ReplyStatus;
using ReplyView::Outcome;

Q_DECLARE_METATYPE(ReplyRules::ReplyStatus)

namespace {

ByteArray f(const char* payload) { return FrameCodec::GetFrameForHexString(payload); }

// What the window shows for each verdict. A write's sound answer is a copy
// of it, which the window sets aside as an adapter's echo would be (it
// decodes nothing from a write either way).
Outcome shown(ReplyStatus s, bool write) {
    switch (s) {
    case ReplyStatus::Ok: return write ? Outcome::EchoOnly : Outcome::Decoded;
    case ReplyStatus::Exception: return Outcome::Exception;
    case ReplyStatus::BadCrc:
    case ReplyStatus::NoReply: return Outcome::Dropped;
    default: return Outcome::Unexpected;
    }
}

}   // namespace

class TestSameVerdict : public QObject {
    Q_OBJECT
private slots:
    void sameVerdict_data();
    void sameVerdict();
};

void TestSameVerdict::sameVerdict_data() {
    QTest::addColumn<int>("command");
    QTest::addColumn<ByteArray>("reply");
    QTest::addColumn<ReplyStatus>("status");
    auto row = [](const char* name, Command c, const ByteArray& reply, ReplyStatus s) {
        QTest::newRow(name) << int(c) << reply << s;
    };
    ByteArray badCrc = f("00 03 02 00 01");
    badCrc.back() ^= 0x01;

    row("relay 1 read, on", Command::ReadRelay1, f("00 03 02 00 01"), ReplyStatus::Ok);
    row("all inputs read", Command::ReadAllInputs, f("00 03 02 00 05"), ReplyStatus::Ok);
    row("relay 2 switched on", Command::Relay2On, requestFrame(Command::Relay2On), ReplyStatus::Ok);
    row("exception to the read", Command::ReadRelay1, f("00 83 02"), ReplyStatus::Exception);
    row("exception to the write", Command::Relay1On, f("00 86 04"), ReplyStatus::Exception);
    row("exception from station 01", Command::ReadRelay1, f("01 83 02"), ReplyStatus::WrongStation);
    row("exception for another function", Command::ReadRelay1, f("00 86 02"), ReplyStatus::WrongFunction);
    row("answer from station 01", Command::ReadRelay1, f("01 03 02 00 01"), ReplyStatus::WrongStation);
    row("function 04", Command::ReadRelay1, f("00 04 02 00 01"), ReplyStatus::WrongFunction);
    row("byte count 03", Command::ReadRelay1, f("00 03 03 00 01"), ReplyStatus::WrongByteCount);
    row("one byte short", Command::ReadRelay1, f("00 03 02 00"), ReplyStatus::WrongLength);
    row("the probe's answer to a one-register read", Command::ReadAllInputs,
        f("00 03 0A 00 05 00 01 00 00 00 05 00 00"), ReplyStatus::WrongLength);
    row("another write's copy", Command::Relay1On, requestFrame(Command::Relay1Off), ReplyStatus::EchoMismatch);
    row("bad CRC", Command::ReadRelay1, badCrc, ReplyStatus::BadCrc);
    row("bad CRC, exception shape", Command::ReadRelay1, ByteArray{0x00, 0x83, 0x02, 0x00, 0x00},
        ReplyStatus::BadCrc);
}

void TestSameVerdict::sameVerdict() {
    QFETCH(int, command);
    QFETCH(ByteArray, reply);
    QFETCH(ReplyStatus, status);
    const CommandEntry& e = Entry(static_cast<Command>(command));
    const ByteArray request = FrameCodec::GetFrameForHexString(e.requestText);

    // tq38ctl: the bytes received after the request, on a link without an echo.
    ctl::Exchange ex;
    ex.request = request;
    ctl::JudgeReceived(ex, reply, ReplyRules::EchoMode::None);
    QCOMPARE(ex.verdict.status, status);

    // The window, with the kind the command sets.
    const ReplyView::Result r = ReplyView::Decode(e.replyKind, reply, request);
    QCOMPARE(r.outcome, shown(status, ReplyRules::IsWriteRequest(request)));
}

QTEST_APPLESS_MAIN(TestSameVerdict)
#include "test_sameverdict.moc"
