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

}   // namespace

class BenchCCommStream : public QObject {
    Q_OBJECT
private slots:
    void stream115200();
};

void BenchCCommStream::stream115200() {
    constexpr int kRate = 115200;
    constexpr double kBytesPerMs = kRate / 10.0 / 1000.0;   // 10 bits per byte on the line
    constexpr int kSeconds = 10;

    int master = -1, slave = -1;
    char name[256] = {};
    QVERIFY(openpty(&master, &slave, name, nullptr, nullptr) == 0);
    termios t{};
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    qputenv("TQ38_PORTS", name);

    auto io = createSystemPortLayer();
    auto timer = systemTimerFactory().createTimer();
    cComm comm(*io, systemTickSource());
    comm.InitObject(*timer);
    QCOMPARE(comm.OpenComm(1, kRate), 0);

    ByteArray received;
    received.reserve(200000);
    int onCommCount = 0;
    QList<qint64> onCommAtMs;   // since the stream started
    QElapsedTimer sinceStart;
    int getDataCalls = 0;
    auto take = [&] {
        if (comm.DataLen() == 0) return;   // nothing new: skip the stale byte
        const ByteArray b = comm.GetData();
        received.insert(received.end(), b.begin(), b.end());
        ++getDataCalls;
    };
    connect(&comm, &cComm::OnComm, this, [&] {
        ++onCommCount;
        onCommAtMs << (sinceStart.isValid() ? sinceStart.elapsed() : -1);
        take();
    });
    QTimer taker;
    taker.setInterval(200);
    connect(&taker, &QTimer::timeout, this, take);
    taker.start();

    // Idle polling first: the port open, nothing arriving.
    const double idleCpu0 = cpuSeconds(RUSAGE_SELF);
    QTest::qWait(2000);
    const double idleCpu = cpuSeconds(RUSAGE_SELF) - idleCpu0;

    std::atomic<bool> done{false};
    std::atomic<std::size_t> sent{0};
    const double cpu0 = cpuSeconds(RUSAGE_SELF);
    const double cpuMain0 = cpuSeconds(RUSAGE_THREAD);
    const auto start = std::chrono::steady_clock::now();
    sinceStart.start();
    std::thread writer([&] {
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
    });

    QTRY_VERIFY_WITH_TIMEOUT(done.load(), (kSeconds + 20) * 1000);
    const double streamWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    writer.join();
    // The end of the stream is a quiet gap: its OnComm takes the rest.
    QTRY_VERIFY_WITH_TIMEOUT(onCommCount >= 1 && comm.DataLen() == 0, 10000);
    const double cpu = cpuSeconds(RUSAGE_SELF) - cpu0;
    const double cpuMain = cpuSeconds(RUSAGE_THREAD) - cpuMain0;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::size_t intact = 0;
    while (intact < received.size() && received[intact] == streamByte(intact)) ++intact;

    qInfo("stream: %zu bytes sent in %.2f s at %d bit/s pace", sent.load(), streamWall, kRate);
    qInfo("received: %zu bytes (%s), dropped %llu, OnComm %d, GetData %d", received.size(),
          intact == received.size() && received.size() == sent.load() ? "all, in order" : "NOT the stream",
          static_cast<unsigned long long>(comm.DroppedBytes()), onCommCount, getDataCalls);
    QStringList at;
    for (qint64 ms : onCommAtMs) at << QString::number(ms);
    qInfo("OnComm at ms after the stream began: %s (a gap above 100 ms between reads inside the "
          "stream, e.g. a stalled writer or event loop, splits it)",
          qPrintable(at.join(", ")));
    qInfo("CPU: process %.3f s over %.2f s (%.1f ms per second), GUI thread %.1f ms per second", cpu, wall,
          1000 * cpu / wall, 1000 * cpuMain / wall);
    qInfo("CPU idle polling (port open, no data): %.1f ms per second", 1000 * idleCpu / 2.0);

    comm.CloseComm();
    ::close(slave);
    ::close(master);
}

QTEST_GUILESS_MAIN(BenchCCommStream)
#include "bench_ccomm_stream.moc"
