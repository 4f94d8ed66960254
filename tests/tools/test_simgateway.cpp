// The simulator's Modbus TCP gateway on simulated time: requests go out on
// the line one at a time, answers come back with their transaction and unit
// ids, and the gateway's own exceptions 0A and 0B.
#include "Bytes.h"
#include "Mbap.h"
#include "SimGateway.h"
#include "SimLine.h"
#include "SimModule.h"

#include <QtTest>

namespace {

constexpr std::int64_t kMs = 1000000;

// A gateway in front of the module at station 5, 9600 bit/s, driven from deadline to deadline.
struct Bench {
    SimModule module{5, 0x09, 0, SimModule::codeForRate(9600)};
    SimLine line;
    QStringList logged;
    SimGateway gateway{line, 9600, 100, [this](const std::string& text, bool) { logged << QString::fromStdString(text); }};
    std::int64_t now = 0;

    explicit Bench(const SimLine::Options& o = {}) : line({&module}, o) {}
    // The bytes of the log.
    int logBytes() const {
        int n = 0;
        for (const QString& l : logged) n += int(l.size()) + 1;
        return n;
    }

    // Sends bytes from the client, then runs until `until`: the client's bytes, and when the first came.
    ByteArray run(const ByteArray& bytes, std::int64_t until, std::int64_t* firstAt = nullptr) {
        gateway.receive(bytes.data(), bytes.size(), now);
        ByteArray got;
        for (;;) {
            const ByteArray b = gateway.take(now);
            if (!b.empty() && got.empty() && firstAt) *firstAt = now;
            got.insert(got.end(), b.begin(), b.end());
            const std::int64_t d = gateway.nextDeadline();
            if (d < 0 || d > until) break;
            now = std::max(now, d);
        }
        now = until;
        const ByteArray b = gateway.take(now);
        got.insert(got.end(), b.begin(), b.end());
        return got;
    }
};

ByteArray frame(int transaction, int unit, const char* pdu) {
    return Mbap::Encode(static_cast<std::uint16_t>(transaction), static_cast<std::uint8_t>(unit), bytesOf(pdu));
}

}   // namespace

class TestSimGateway : public QObject {
    Q_OBJECT
private slots:
    void answers_data();
    void answers();
    void lateAnswerDropped();
    void floodIsBounded();
    void garbageLogStaysSmall_data();
    void garbageLogStaysSmall();
};

void TestSimGateway::answers_data() {
    QTest::addColumn<ByteArray>("sent");
    QTest::addColumn<ByteArray>("expected");
    QTest::addColumn<int>("firstAtMs");   // when the answer reaches the client; -1: nothing comes
    // Request (8 bytes) and answer (7 bytes) at 9600 bit/s take 8.3 and 7.3 ms, the module's turnaround 5 ms.
    QTest::newRow("read") << frame(7, 5, "03 00 00 00 01") << frame(7, 5, "03 02 00 09") << 20;
    QTest::newRow("write") << frame(8, 5, "06 00 3C 00 01") << frame(8, 5, "06 00 3C 00 01") << 21;
    QTest::newRow("module's exception") << frame(9, 5, "03 00 10 00 01") << frame(9, 5, "83 02") << 18;
    QTest::newRow("silent unit: 0B") << frame(1, 7, "03 00 00 00 01") << frame(1, 7, "83 0B") << 108;
    QTest::newRow("unit above 247: 0A") << frame(2, 248, "03 00 00 00 01") << frame(2, 248, "83 0A") << 0;
    ByteArray two = frame(3, 5, "03 00 00 00 01");
    const ByteArray second = frame(4, 5, "03 00 3C 00 01");
    two.insert(two.end(), second.begin(), second.end());
    ByteArray both = frame(3, 5, "03 02 00 09");
    const ByteArray secondAnswer = frame(4, 5, "03 02 00 00");
    both.insert(both.end(), secondAnswer.begin(), secondAnswer.end());
    QTest::newRow("two, one after another") << two << both << 20;
    ByteArray otherProtocol = frame(5, 5, "03 00 00 00 01");
    otherProtocol[3] = 1;
    QTest::newRow("protocol id 1: dropped") << otherProtocol << ByteArray() << -1;
    QTest::newRow("length out of range: dropped") << bytesOf("00 06 00 00 01 00 05 03") << ByteArray() << -1;
}

void TestSimGateway::answers() {
    QFETCH(ByteArray, sent);
    QFETCH(ByteArray, expected);
    QFETCH(int, firstAtMs);
    Bench b;
    std::int64_t firstAt = -1;
    QCOMPARE(hexOf(b.run(sent, 500 * kMs, &firstAt)), hexOf(expected));
    if (firstAtMs < 0) return;
    QVERIFY2(firstAt >= firstAtMs * kMs && firstAt < (firstAtMs + 1) * kMs, qPrintable(QString::number(firstAt)));
}

// An answer after the gateway gave up is not passed on, nor taken for the next request's.
void TestSimGateway::lateAnswerDropped() {
    SimLine::Options o;
    o.lateMs = 150;
    o.latePct = 100;
    Bench b(o);
    QCOMPARE(hexOf(b.run(frame(1, 5, "03 00 00 00 01"), 200 * kMs)), hexOf(frame(1, 5, "83 0B")));
    // The late answer lands at 8 + 5 + 150 ms, while no request waits for it.
    QCOMPARE(hexOf(b.run(ByteArray(), 400 * kMs)), QString());
}

// A client that sends without reading: the requests waiting are bounded, and
// what does not fit is dropped with one log line for the burst.
void TestSimGateway::floodIsBounded() {
    Bench b;
    ByteArray flood;
    for (int i = 0; i < 10000; ++i) {
        const ByteArray f = frame(i, 5, "03 00 00 00 01");
        flood.insert(flood.end(), f.begin(), f.end());
    }
    b.logged.clear();
    const ByteArray got = b.run(flood, 3600 * 1000 * kMs);
    const int answers = int(got.size()) / int(frame(0, 5, "03 02 00 09").size());
    QVERIFY2(answers >= 1 && answers <= 100, qPrintable(QString::number(answers)));   // not 10000
    int drops = 0;
    for (const QString& l : b.logged) drops += l.startsWith("DROP") ? 1 : 0;
    QCOMPARE(drops, 1);
    // Once the client has been served, it is heard again.
    QCOMPARE(hexOf(b.run(frame(1, 5, "03 00 00 00 01"), b.now + 500 * kMs)), hexOf(frame(1, 5, "03 02 00 09")));
}

// Garbage at full speed keeps the log small: one line per burst, not the
// bytes. Frames that are not Modbus (a protocol id other than 0) are garbage too.
void TestSimGateway::garbageLogStaysSmall_data() {
    QTest::addColumn<ByteArray>("chunk");   // sent 128 times, a millisecond apart
    QTest::newRow("lengths out of range") << ByteArray(64 * 1024, 0xFF);
    ByteArray other;
    for (int t = 0; other.size() < 64 * 1024; ++t) {
        ByteArray f = frame(t & 0xFFFF, 5, "03 00 00 00 01");
        f[3] = 1;   // protocol id 1
        other.insert(other.end(), f.begin(), f.end());
    }
    QTest::newRow("protocol id 1") << other;
}

void TestSimGateway::garbageLogStaysSmall() {
    QFETCH(ByteArray, chunk);
    Bench b;
    for (int i = 0; i < 128; ++i) b.run(chunk, b.now + kMs);   // 8 MiB
    qInfo("8 MiB of garbage: %d log lines, %d bytes of log", int(b.logged.size()), b.logBytes());
    QVERIFY2(b.logBytes() < 4096, qPrintable(QString::number(b.logBytes())));
    // The next sound request is answered.
    QCOMPARE(hexOf(b.run(frame(2, 5, "03 00 00 00 01"), b.now + 500 * kMs)), hexOf(frame(2, 5, "03 02 00 09")));
}

QTEST_GUILESS_MAIN(TestSimGateway)
#include "test_simgateway.moc"
