// Throughput and processor cost of the polling receive on the system port
// layer. A writer thread streams into the master side of a pseudo-terminal at
// the pace of 115200 bit/s (11.52 bytes/ms) for 10 s; the serial port object
// polls the slave side (COM1 through TQ38_PORTS).
//
// The stream is continuous, so OnComm comes only once, at its end; the
// listener therefore also takes the bytes with GetData every 200 ms (as well
// as on OnComm), which keeps the receive buffer far from its 20480-byte limit
// (about 2300 bytes collect in 200 ms). This measures what the 50 ms polling
// takes in per second, not the burst logic.
//
// Prints figures only; it fails only when the set-up fails.
#include "PortLayer.h"
#include "Timer.h"
#include "cComm.h"

#include <QTimer>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

double cpuSeconds(int who) {
    rusage ru{};
    getrusage(who, &ru);
    return double(ru.ru_utime.tv_sec) + double(ru.ru_stime.tv_sec) +
           (double(ru.ru_utime.tv_usec) + double(ru.ru_stime.tv_usec)) / 1e6;
}

std::uint8_t streamByte(std::size_t i) { return static_cast<std::uint8_t>((i % 251) ^ (i / 251)); }

constexpr int kRate = 115200;
constexpr double kBytesPerMs = kRate / 10.0 / 1000.0;   // 10 bits per byte on the line
constexpr int kSeconds = 10;

// A pseudo-terminal in raw mode; name is its slave side.
bool openRawPty(int& master, int& slave, char* name) {
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return false;
    termios t{};
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    return true;
}

// The writer: the stream into master at the pace of kRate from start on, for kSeconds.
void writeStream(int master, std::chrono::steady_clock::time_point start, std::atomic<std::size_t>& sent,
                 std::atomic<bool>& done) {
    using namespace std::chrono;
    const std::size_t total = static_cast<std::size_t>(kBytesPerMs * 1000 * kSeconds);
    std::size_t n = 0;
    std::vector<std::uint8_t> chunk;
    while (n < total) {
        const double ms = duration<double, std::milli>(steady_clock::now() - start).count();
        const std::size_t due = std::min(total, static_cast<std::size_t>(ms * kBytesPerMs));
        if (due > n) {
            chunk.resize(due - n);
            for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = streamByte(n + i);
            const ssize_t w = ::write(master, chunk.data(), chunk.size());
            if (w > 0) n += static_cast<std::size_t>(w);
            sent = n;
        }
        std::this_thread::sleep_for(milliseconds(2));   // pacing of the writer, not an assertion
    }
    done = true;
}

// What the listener took from the port, and when OnComm came.
struct Listener {
    ByteArray received;
    int onCommCount = 0;
    QList<qint64> onCommAtMs;   // since the stream started
    QElapsedTimer sinceStart;
    int getDataCalls = 0;

    void take(cComm& comm) {
        if (comm.DataLen() == 0) return;   // nothing new: skip the stale byte
        const ByteArray b = comm.GetData();
        received.insert(received.end(), b.begin(), b.end());
        ++getDataCalls;
    }
};

// Processor time in seconds, and the wall time it was taken over.
struct CpuFigures {
    double idle = 0;         // over 2 s with the port open and nothing arriving
    double process = 0;      // while streaming, to the last OnComm
    double mainThread = 0;   // ... of it in the GUI thread
    double streamWall = 0;   // the writer's time
    double wall = 0;         // to the last OnComm
};

void report(const Listener& l, std::size_t sent, unsigned long long dropped, const CpuFigures& c) {
    std::size_t intact = 0;
    while (intact < l.received.size() && l.received[intact] == streamByte(intact)) ++intact;

    qInfo("stream: %zu bytes sent in %.2f s at %d bit/s pace", sent, c.streamWall, kRate);
    qInfo("received: %zu bytes (%s), dropped %llu, OnComm %d, GetData %d", l.received.size(),
          intact == l.received.size() && l.received.size() == sent ? "all, in order" : "NOT the stream", dropped,
          l.onCommCount, l.getDataCalls);
    QStringList at;
    for (qint64 ms : l.onCommAtMs) at << QString::number(ms);
    qInfo("OnComm at ms after the stream began: %s (a gap above 100 ms between reads inside the "
          "stream, e.g. a stalled writer or event loop, splits it)",
          qPrintable(at.join(", ")));
    qInfo("CPU: process %.3f s over %.2f s (%.1f ms per second), GUI thread %.1f ms per second", c.process, c.wall,
          1000 * c.process / c.wall, 1000 * c.mainThread / c.wall);
    qInfo("CPU idle polling (port open, no data): %.1f ms per second", 1000 * c.idle / 2.0);
}

}   // namespace

class BenchCCommStream : public QObject {
    Q_OBJECT
private slots:
    void stream115200();
};

void BenchCCommStream::stream115200() {
    int master = -1, slave = -1;
    char name[256] = {};
    QVERIFY(openRawPty(master, slave, name));
    qputenv("TQ38_PORTS", name);

    auto io = createSystemPortLayer();
    auto timer = systemTimerFactory().createTimer();
    cComm comm(*io, systemTickSource());
    comm.InitObject(*timer);
    QCOMPARE(comm.OpenComm(1, kRate), 0);

    Listener l;
    l.received.reserve(200000);
    connect(&comm, &cComm::OnComm, this, [&] {
        ++l.onCommCount;
        l.onCommAtMs << (l.sinceStart.isValid() ? l.sinceStart.elapsed() : -1);
        l.take(comm);
    });
    QTimer taker;
    taker.setInterval(200);
    connect(&taker, &QTimer::timeout, this, [&] { l.take(comm); });
    taker.start();

    // Idle polling first: the port open, nothing arriving.
    CpuFigures c;
    const double idleCpu0 = cpuSeconds(RUSAGE_SELF);
    QTest::qWait(2000);
    c.idle = cpuSeconds(RUSAGE_SELF) - idleCpu0;

    std::atomic<bool> done{false};
    std::atomic<std::size_t> sent{0};
    const double cpu0 = cpuSeconds(RUSAGE_SELF);
    const double cpuMain0 = cpuSeconds(RUSAGE_THREAD);
    const auto start = std::chrono::steady_clock::now();
    l.sinceStart.start();
    std::thread writer([&] { writeStream(master, start, sent, done); });

    QTRY_VERIFY_WITH_TIMEOUT(done.load(), (kSeconds + 20) * 1000);
    c.streamWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    writer.join();
    // The end of the stream is a quiet gap: its OnComm takes the rest.
    QTRY_VERIFY_WITH_TIMEOUT(l.onCommCount >= 1 && comm.DataLen() == 0, 10000);
    c.process = cpuSeconds(RUSAGE_SELF) - cpu0;
    c.mainThread = cpuSeconds(RUSAGE_THREAD) - cpuMain0;
    c.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    report(l, sent.load(), static_cast<unsigned long long>(comm.DroppedBytes()), c);

    comm.CloseComm();
    ::close(slave);
    ::close(master);
}

QTEST_GUILESS_MAIN(BenchCCommStream)
#include "bench_ccomm_stream.moc"
