// tq38sim's event loop on simulated time: a command typed on its terminal
// while an answer is on the line never holds the answer's bytes back, even
// when the terminal is slow to take what the simulator prints.
#include "FrameCodec.h"
#include "SimIo.h"
#include "SimLine.h"
#include "SimLog.h"
#include "SimLoop.h"

#include <QtTest>

#include <cerrno>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr std::int64_t kMs = 1000000;
constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max() / 2;

// The simulator's descriptors on simulated time: the pseudo-terminal's
// master with one request waiting at 0, standard input with one line typed
// at typedAt, and a terminal for the log that takes nothing from typedAt
// until busyUntil (it is drawing the echo of what was typed); a write while
// it is busy waits, as a blocking write does, until then.
class FakeIo final : public SimIo {
public:
    enum : int { kMaster = 100, kInput, kLog };

    std::int64_t clock = 0;
    ByteArray request;
    std::string typed;
    std::int64_t typedAt = 0;
    std::int64_t busyUntil = 0;
    std::vector<std::pair<std::int64_t, std::uint8_t>> sent;   // the answer's bytes as written
    std::string logged;

    std::int64_t now() override { return clock; }

    int poll(pollfd* fds, nfds_t n, int timeoutMs) override {
        const std::int64_t limit = timeoutMs < 0 ? kNever : clock + static_cast<std::int64_t>(timeoutMs) * kMs;
        // The first moment within the wait at which one of the descriptors is ready.
        std::int64_t at = kNever;
        for (nfds_t i = 0; i < n; ++i) {
            const std::int64_t t = readyAt(fds[i]);
            if (t < at) at = std::max(t, clock);
        }
        if (at >= kNever || at > limit) {
            clock = std::max(clock, limit);   // a wait with no limit and nothing to come ends the run
            return 0;
        }
        clock = at;
        int ready = 0;
        for (nfds_t i = 0; i < n; ++i) {
            fds[i].revents = 0;
            if (readyAt(fds[i]) <= clock) {
                fds[i].revents = fds[i].fd == kLog ? POLLOUT : POLLIN;
                ++ready;
            }
        }
        return ready;
    }

    ssize_t read(int fd, void* buf, std::size_t n) override {
        std::string* from = nullptr;
        std::string req(request.begin(), request.end());
        if (fd == kMaster && clock >= 0) from = &req;
        if (fd == kInput && clock >= typedAt) from = &typed;
        if (!from || from->empty()) {
            errno = EAGAIN;
            return -1;
        }
        const std::size_t k = std::min(n, from->size());
        std::memcpy(buf, from->data(), k);
        from->erase(0, k);
        if (fd == kMaster) request.erase(request.begin(), request.begin() + static_cast<std::ptrdiff_t>(k));
        return static_cast<ssize_t>(k);
    }

    ssize_t write(int fd, const void* buf, std::size_t n) override {
        const auto* b = static_cast<const std::uint8_t*>(buf);
        if (fd == kMaster) {
            for (std::size_t i = 0; i < n; ++i) sent.emplace_back(clock, b[i]);
        } else if (fd == kLog) {
            if (clock >= typedAt && clock < busyUntil) clock = busyUntil;   // a blocking write waits
            logged.append(reinterpret_cast<const char*>(b), n);
        }
        return static_cast<ssize_t>(n);
    }

    int lineRate(int) override { return 9600; }

private:
    std::int64_t readyAt(const pollfd& p) const {
        if (p.fd == kMaster && (p.events & POLLIN) && !request.empty()) return 0;
        if (p.fd == kInput && (p.events & POLLIN) && !typed.empty()) return typedAt;
        if (p.fd == kLog && (p.events & POLLOUT)) return clock >= typedAt ? std::max(typedAt, busyUntil) : 0;
        return kNever;
    }
};

}   // namespace

class TestSimLoop : public QObject {
    Q_OBJECT
private slots:
    void typedCommandNeverHoldsAnswer_data();
    void typedCommandNeverHoldsAnswer();
};

void TestSimLoop::typedCommandNeverHoldsAnswer_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("typedAfterBytes");   // the answer's bytes due before it is typed
    QTest::addColumn<qint64>("busyMs");         // how long the terminal takes nothing (-1: never again)
    QTest::addColumn<bool>("quiet");
    QTest::addColumn<int>("inputs");            // the module's inputs after it
    QTest::addColumn<QString>("printed");       // what it prints, once the terminal takes it

    QTest::newRow("in, slow terminal") << "in 2 1" << 13 << qint64(143) << true << 0x2 << "in 2 = 1";
    QTest::newRow("in, frames logged") << "in 3 1" << 13 << qint64(143) << false << 0x4 << "in 3 = 1";
    QTest::newRow("in at the first byte") << "in 1 1" << 0 << qint64(143) << true << 0x1 << "in 1 = 1";
    QTest::newRow("status") << "status" << 7 << qint64(500) << true << 0 << "status: pty line: 1 answers";
    QTest::newRow("unknown command") << "flip 2" << 13 << qint64(143) << true << 0 << "unknown command \"flip 2\"";
    QTest::newRow("terminal never takes it") << "in 4 1" << 13 << qint64(-1) << true << 0x8 << "";
}

void TestSimLoop::typedCommandNeverHoldsAnswer() {
    QFETCH(QString, command);
    QFETCH(int, typedAfterBytes);
    QFETCH(qint64, busyMs);
    QFETCH(bool, quiet);
    QFETCH(int, inputs);
    QFETCH(QString, printed);

    SimOptions opt;
    opt.quiet = quiet;
    SimLog simLog(quiet);
    std::vector<SimModule> modules{SimModule(1, 0, 0, SimModule::codeForRate(9600))};
    FakeIo io;
    // Five registers: an answer of 15 bytes, one every 1.04 ms at 9600 bit/s after the 5 ms reply delay.
    io.request = FrameCodec::GetFrameForHexString("00 03 00 00 00 05");
    const std::int64_t first = opt.replyDelayMs * kMs + SimLine::byteNs(9600);
    io.typedAt = first + typedAfterBytes * SimLine::byteNs(9600) - SimLine::byteNs(9600) / 2;
    io.busyUntil = busyMs < 0 ? kNever : io.typedAt + busyMs * kMs;
    io.typed = command.toStdString() + "\n";
    Simulator::Fds fds;
    fds.master = FakeIo::kMaster;
    fds.input = FakeIo::kInput;
    fds.log = FakeIo::kLog;
    Simulator sim(opt, modules, io, fds, nullptr, nullptr, simLog);

    const std::int64_t end = busyMs < 0 ? 2000 * kMs : io.busyUntil + 100 * kMs;
    for (int steps = 0; steps < 100000 && !sim.ended() && io.clock < end; ++steps) sim.step();

    QCOMPARE(int(io.sent.size()), 15);
    for (std::size_t i = 0; i < io.sent.size(); ++i) {
        // Each byte leaves within the wait's rounding to the millisecond of the moment it is due.
        const std::int64_t due = first + static_cast<std::int64_t>(i) * SimLine::byteNs(9600);
        QVERIFY2(io.sent[i].first >= due && io.sent[i].first <= due + kMs,
                 qPrintable(QString("byte %1 due at %2 us, written at %3 us")
                                .arg(i + 1)
                                .arg(due / 1000)
                                .arg(io.sent[i].first / 1000)));
    }
    QCOMPARE(int(modules.front().inputs()), inputs);
    const QString log = QString::fromStdString(io.logged);
    if (printed.isEmpty()) QVERIFY2(log.isEmpty(), qPrintable(log));
    else QVERIFY2(log.contains(printed), qPrintable(log));
}

QTEST_GUILESS_MAIN(TestSimLoop)
#include "test_simloop.moc"
