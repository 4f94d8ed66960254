// Soak: many requests through tq38ctl's link at 115200 bit/s against tq38sim
// with faults switched on (answers dropped, corrupted, late). Every request
// must end with a right value or a reported failure; a wrong value accepted
// is counted (and fails the run: it is a fault, not a figure). Prints the
// outcome counts, the time and the memory of both processes; never fails on
// a figure.
//
// TQ38_SOAK_REQUESTS sets the count: 2000 by default (a CI run of well under
// a minute); the full soak is TQ38_SOAK_REQUESTS=100000 (about twenty minutes).
#include "CtlLink.h"
#include "CtlProcess.h"
#include "FrameCodec.h"
#include "PortTable.h"
#include "TestUtil.h"
#include "serial_unix.h"

#include <QtTest>

#include <map>
#include <random>

namespace {

long requestCount() {
    return qEnvironmentVariableIsSet("TQ38_SOAK_REQUESTS") ? qEnvironmentVariable("TQ38_SOAK_REQUESTS").toLong() : 2000;
}

// The test function's watchdog sized to the run (20 ms a request, a minute besides),
// set before the test library reads it.
const bool kWatchdogSet = [] {
    if (!qEnvironmentVariableIsSet("QTEST_FUNCTION_TIMEOUT"))
        qputenv("QTEST_FUNCTION_TIMEOUT", QByteArray::number(static_cast<qint64>(requestCount()) * 20 + 60000));
    return true;
}();

ByteArray frame(const char* hexPayload) { return FrameCodec::GetFrameForHexString(hexPayload); }

// What the soak knows of the module: each relay's state, when known.
struct Expect {
    std::map<int, int> relay;   // relay -> 0/1; absent when unknown
    int inputs = 5;             // fixed by --inputs
};

}   // namespace

class BenchSoak : public QObject {
    Q_OBJECT
private slots:
    void soak();
};

void BenchSoak::soak() {
    const long count = requestCount();
    SimProcess sim;
    QVERIFY(sim.start({"--quiet", "--baud", "115200", "--inputs", "5", "--drop", "1", "--corrupt", "1", "--late", "150",
                       "--late-pct", "1", "--seed", "7"}));
    const std::string simPid = std::to_string(sim.process().processId());
    PosixPortLayer io(PortTable({sim.device().toStdString()}));
    ctl::SystemClock clock;
    ctl::CtlLink link(io, clock);
    QCOMPARE(link.open(1, 115200), 0);

    std::mt19937 rng(11);
    Expect ex;
    std::map<std::string, long> outcomes;
    long wrong = 0;
    const long rss0 = rssKiB("self"), sim0 = rssKiB(simPid);
    long rssTenth = 0, simTenth = 0, rssHalf = 0, simHalf = 0;
    QElapsedTimer t;
    t.start();
    for (long i = 0; i < count; ++i) {
        const int r = 1 + static_cast<int>(rng() % 6);
        const int kind = static_cast<int>(rng() % 3);
        char text[32];
        ByteArray req;
        int value = -1;
        if (kind == 0) {
            value = static_cast<int>(rng() % 2);
            std::snprintf(text, sizeof text, "00 06 00 %02X 00 %02X", 0x3B + r, value);
        } else if (kind == 1) {
            std::snprintf(text, sizeof text, "00 03 00 %02X 00 01", 0x3B + r);
        } else {
            std::snprintf(text, sizeof text, "00 03 00 00 00 01");
        }
        req = frame(text);
        const ctl::Exchange e = link.transact(req, ctl::CtlLink::DefaultTimeoutMs(req, 115200));
        ++outcomes[ctl::StatusName(e.verdict.status)];
        if (kind == 0) {
            if (e.ok()) ex.relay[r] = value;
            else ex.relay.erase(r);   // the write may or may not have been applied
        } else if (e.ok()) {
            const int got = ctl::ReplyRegister(e.reply, 0);
            const int want = kind == 2 ? ex.inputs : (ex.relay.count(r) ? ex.relay[r] : got);
            if (got != want) ++wrong;
            if (kind == 1) ex.relay[r] = got;
        }
        if (i == count / 10) {
            rssTenth = rssKiB("self");
            simTenth = rssKiB(simPid);
        }
        if (i == count / 2) {
            rssHalf = rssKiB("self");
            simHalf = rssKiB(simPid);
        }
    }
    const qint64 ms = t.elapsed();
    std::string counts;
    for (const auto& [k, n] : outcomes) counts += " " + k + " " + std::to_string(n);
    std::printf("BENCH soak: %ld requests at 115200 bit/s (drop 1 %%, corrupt 1 %%, late 150 ms 1 %%) in %lld ms "
                "(%.2f ms a request); outcomes:%s; wrong values accepted: %ld\n",
                count, static_cast<long long>(ms), count ? double(ms) / count : 0.0, counts.c_str(), wrong);
    std::printf("BENCH soak memory (VmRSS KiB): tq38ctl link %ld at start, %ld at 10 %%, %ld at 50 %%, %ld at the "
                "end; tq38sim %ld, %ld, %ld, %ld\n",
                rss0, rssTenth, rssHalf, rssKiB("self"), sim0, simTenth, simHalf, rssKiB(simPid));
    QCOMPARE(wrong, 0L);
}

QTEST_GUILESS_MAIN(BenchSoak)
#include "bench_tq38ctl_soak.moc"
