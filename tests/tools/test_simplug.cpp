// Plugging modules in and out of the simulator: the commands and what they
// leave on the port, the script's timing and its triggers, and the loop on
// simulated time losing the answer of a module pulled while its address is
// set, then answering at the new address once it is back.
#include "FrameCodec.h"
#include "SimIo.h"
#include "SimLog.h"
#include "SimLoop.h"
#include "SimPlug.h"

#include <QtTest>

#include <cerrno>
#include <limits>
#include <map>

namespace {

// Checks SimPlug at two levels. The command and script tests call it directly with hand-picked
// times and compare the port state, the shared module list, and how often the fake device appeared
// or vanished. The last test puts the same object behind a Simulator whose clock moves only inside
// poll, so half a second of script time passes without waiting. The module list links the two
// sides: SimPlug empties or refills it, and the simulator answers from whatever it holds.
constexpr std::int64_t kMs = 1000000;

// Stands in for the device behind the port and counts calls, so a test can tell a module swapped
// on a live device (no calls) from the device itself going and coming back.
class FakeDevice final : public SimDevice {
public:
    // Descriptor 100 is the one the tests pass in as already open, so the first device to appear
    // gets 101 and the two cannot be confused.
    int nextFd = 101;
    int appeared = 0, vanished = 0, lastBaud = 0;
    bool refuse = false;
    int appear(int baud) override {
        if (refuse) return -1;
        ++appeared;
        lastBaud = baud;
        return nextFd++;
    }
    void vanish() override { ++vanished; }
};

// Member order matters: plug works on modules and device and its callback appends to log, so it is
// declared last, built after them and destroyed before them. The callback captures this, so a Rig
// must stay where it was built.
struct Rig {
    std::vector<SimModule> modules{SimModule(1, 0, 0, SimModule::codeForRate(9600))};
    FakeDevice device;
    std::string log;
    SimPlug plug{modules, device, 100, true, [this](const std::string& t) { log += t + "\n"; }};
};

// The text leaves out the CRC, which the codec appends: six bytes of text give an eight-byte
// request.
ByteArray frame(const char* hex) { return FrameCodec::GetFrameForHexString(hex); }

}   // namespace

// Qt Test runs each slot ending in _data first, then calls the slot of the same name once per row.
class TestSimPlug : public QObject {
    Q_OBJECT
private slots:
    void commands_data();
    void commands();
    void badScript_data();
    void badScript();
    void startsUnplugged();
    void scriptTiming();
    void onWrite();
    void loopLosesTheAnswerAndComesBack();
};

void TestSimPlug::commands_data() {
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("port");   // plugged, off, gone
    QTest::addColumn<int>("address");    // of the module on the port, -1 none
    // Rows that end without a module give 0 here, and the test does not compare it.
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("appeared");
    QTest::addColumn<int>("vanished");
    QTest::addColumn<QString>("logged");
    QTest::newRow("unplug") << QStringList{"unplug"} << "gone" << -1 << 0 << 0 << 1 << "unplug: the device is gone";
    QTest::newRow("unplug twice") << QStringList{"unplug", "unplug"} << "gone" << -1 << 0 << 0 << 1
                                  << "unplug: nothing is plugged in";
    QTest::newRow("power-off") << QStringList{"power-off"} << "off" << -1 << 0 << 0 << 0 << "the module is silent";
    QTest::newRow("power-off, then unplug") << QStringList{"power-off", "unplug"} << "gone" << -1 << 0 << 0 << 1 << "";
    QTest::newRow("fresh module after unplug") << QStringList{"unplug", "plug"} << "plugged" << 1 << 9600 << 1 << 1
                                               << "plug: a module at station address 1, 9600 bit/s";
    // The counts stay at 0 and 0 because power-off leaves the device in place, so plugging
    // afterwards needs no new one.
    QTest::newRow("given settings") << QStringList{"power-off", "plug address=9 baud=19200 stuck=2 relays=0x3"}
                                    << "plugged" << 9 << 19200 << 0 << 0 << "station address 9, 19200 bit/s";
    QTest::newRow("plug onto a module") << QStringList{"plug"} << "plugged" << 1 << 9600 << 0 << 0
                                        << "plug: a module is plugged in";
    // A rejected setting changes nothing: the port stays gone and no device appears, so the only
    // count is the 1 from the unplug.
    QTest::newRow("bad setting") << QStringList{"unplug", "plug baud=14400"} << "gone" << -1 << 0 << 0 << 1
                                 << "bad value in \"baud=14400\"";
    QTest::newRow("unknown setting") << QStringList{"unplug", "plug colour=red"} << "gone" << -1 << 0 << 0 << 1
                                     << "unknown setting \"colour=red\"";
    // Address 7 is what tells replug from plug: a plain plug after an unplug gives a module at
    // address 1, as in the fresh module row.
    QTest::newRow("replug brings it back as it was")
        << QStringList{"power-off", "plug address=7", "unplug", "replug"} << "plugged" << 7 << 9600 << 1 << 1 << "";
    QTest::newRow("replug with nothing taken away")
        << QStringList{"replug"} << "plugged" << 1 << 9600 << 0 << 0 << "replug: a module is plugged in";
}

void TestSimPlug::commands() {
    QFETCH(QStringList, lines);
    QFETCH(QString, port);
    QFETCH(int, address);
    QFETCH(int, rate);
    QFETCH(int, appeared);
    QFETCH(int, vanished);
    QFETCH(QString, logged);
    Rig r;
    // command() returns true when it recognises the line, not when the line succeeds; the rows
    // with bad settings pass here too and show their failure only in the log.
    for (const QString& line : lines) QVERIFY(r.plug.command(line.toStdString(), 0));
    // Indexed by the numeric value of SimPlug::Port, so the order here has to follow the order of
    // that enum.
    const char* names[] = {"plugged", "off", "gone"};
    QCOMPARE(QString(names[static_cast<int>(r.plug.port())]), port);
    QCOMPARE(r.modules.empty() ? -1 : int(r.modules.front().address()), address);
    // An empty list has no front(), so the rate is read only when a module is there.
    if (!r.modules.empty()) QCOMPARE(r.modules.front().rate(), rate);
    QCOMPARE(r.device.appeared, appeared);
    QCOMPARE(r.device.vanished, vanished);
    // Only a gone port lacks a descriptor; a powered-off module still leaves one open.
    QCOMPARE(r.plug.fd() < 0, port == "gone");
    QVERIFY2(QString::fromStdString(r.log).contains(logged), r.log.c_str());
    // Not a plug command: left to the simulator's other commands.
    QVERIFY(!r.plug.command("status", 0));
}

void TestSimPlug::badScript_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("error");
    QTest::newRow("no trigger") << "unplug\n"
                                << "line 1: \"unplug\": each line starts with at MS, after MS or on-write REG";
    QTest::newRow("bad time") << "# a row\n\nafter soon unplug\n"
                              << "line 3: after needs a time in ms";
    QTest::newRow("no command") << "at 100\n"
                                << "line 1: no command after \"at 100\"";
    QTest::newRow("unknown command") << "after 10 relay 1 1\n"
                                     << "line 1: \"relay 1 1\" is no command of a script";
    // Settings are checked when the script is loaded, not when the line's turn comes, so a typo
    // cannot surface halfway through a run.
    QTest::newRow("bad plug") << "after 0 plug address=x\n"
                              << "line 1: bad value in \"address=x\"";
    // Register numbers have 16 bits, so 0x10000 is the first value past the largest, 0xFFFF.
    QTest::newRow("bad register") << "on-write 0x10000 unplug\n"
                                  << "line 1: on-write needs a register";
}

void TestSimPlug::badScript() {
    QFETCH(QString, script);
    QFETCH(QString, error);
    Rig r;
    std::string why;
    QVERIFY(!r.plug.loadScript(script.toStdString(), why));
    QVERIFY2(QString::fromStdString(why).startsWith(error), why.c_str());
}

void TestSimPlug::startsUnplugged() {
    std::vector<SimModule> modules{SimModule(4, 0, 0, SimModule::codeForRate(19200))};
    FakeDevice device;
    std::string log;
    // With -1 for the descriptor the port starts out gone. The constructor takes the module out of
    // the list and keeps it, which is why the replug below can bring back address 4 at 19200
    // bit/s.
    SimPlug plug(modules, device, -1, false, [&log](const std::string& t) { log += t + "\n"; });
    QVERIFY(plug.port() == SimPlug::Port::Gone);
    QVERIFY(modules.empty());   // nothing answers before the device is there
    QVERIFY(plug.command("replug", 0));
    QVERIFY(plug.port() == SimPlug::Port::Plugged);
    QCOMPARE(plug.fd(), 101);
    QCOMPARE(device.lastBaud, 19200);   // the device appears at the module's rate
    QCOMPARE(int(modules.at(0).address()), 4);
}

void TestSimPlug::scriptTiming() {
    Rig r;
    std::string why;
    // The first line ends in a carriage return and a newline, the others in a newline alone; both
    // must parse.
    QVERIFY(r.plug.loadScript("at 1000 unplug\r\nafter 500 plug address=3\nat 1200 power-off\nafter 0 replug\n", why));
    r.plug.start(10 * kMs);
    // "at" counts from start(), not from zero: 10 ms + 1000 ms = 1010 ms.
    QCOMPARE(r.plug.nextDeadline(), 1010 * kMs);
    r.plug.advance(1009 * kMs);
    QVERIFY(r.plug.port() == SimPlug::Port::Plugged);
    r.plug.advance(1012 * kMs);   // the loop woke late: "after" counts from when the unplug ran
    QVERIFY(r.plug.port() == SimPlug::Port::Gone);
    QCOMPARE(r.plug.nextDeadline(), 1512 * kMs);
    r.plug.advance(1512 * kMs);
    // "at 1200" is past: it runs at once, and "after 0" with it.
    QVERIFY(r.plug.port() == SimPlug::Port::Plugged);
    // Address 3 shows that all the remaining lines ran in this one call: plug set it, power-off
    // took that module away, and replug returned the same one.
    QCOMPARE(int(r.modules.front().address()), 3);
    QCOMPARE(r.plug.scriptLeft(), std::size_t(0));
    QCOMPARE(r.plug.nextDeadline(), -1LL);
    QVERIFY(r.log.find("script line 2: plug address=3") != std::string::npos);
}

void TestSimPlug::onWrite() {
    Rig r;
    std::string why;
    QVERIFY(r.plug.loadScript("on-write 1 unplug\nafter 100 plug\n", why));
    r.plug.start(0);
    QCOMPARE(r.plug.nextDeadline(), -1LL);   // waits for the host
    const ByteArray read = frame("00 03 00 01 00 01");
    ByteArray badCrc = frame("00 06 00 01 00 05");
    // The last byte belongs to the CRC, so flipping one bit spoils the check and leaves the
    // register and value intact.
    badCrc.back() ^= 1;
    const ByteArray otherReg = frame("00 06 00 03 00 06");
    // None of these three may fire the trigger: a read of register 1, a write to it with a bad
    // CRC, and a sound write to register 3.
    r.plug.fromHost(read.data(), read.size(), kMs);
    r.plug.fromHost(badCrc.data(), badCrc.size(), kMs);
    r.plug.fromHost(otherReg.data(), otherReg.size(), kMs);
    QVERIFY(r.plug.port() == SimPlug::Port::Plugged);
    // The write comes in two pieces, after a stray byte.
    ByteArray write = {0x55};
    const ByteArray w = frame("00 06 00 01 00 05");
    write.insert(write.end(), w.begin(), w.end());
    // The first piece is 55 00 06 00, the second the remaining five bytes. The trigger therefore
    // has to keep bytes between calls and find the frame behind the stray one.
    r.plug.fromHost(write.data(), 4, 2 * kMs);
    QVERIFY(r.plug.port() == SimPlug::Port::Plugged);
    r.plug.fromHost(write.data() + 4, write.size() - 4, 3 * kMs);
    QVERIFY(r.plug.port() == SimPlug::Port::Gone);
    // The delay runs from the 3 ms at which the write was complete, not from the 2 ms of its first
    // piece: 3 + 100 = 103.
    QCOMPARE(r.plug.nextDeadline(), 103 * kMs);
}

// The loop's descriptors on simulated time: each master the device hands
// out has requests from the host at given times, and records what the
// simulator writes to it.
namespace {

class PlugIo final : public SimIo {
public:
    std::int64_t clock = 0;
    std::map<int, std::vector<std::pair<std::int64_t, ByteArray>>> incoming;   // fd -> (time, bytes)
    std::map<int, ByteArray> sent;

    std::int64_t now() override { return clock; }
    int poll(pollfd* fds, nfds_t n, int timeoutMs) override {
        // Half the maximum stands for a wait without limit. It lies below the value readyAt()
        // gives for never, so such a descriptor still counts as not ready once the clock has
        // jumped here.
        const std::int64_t limit =
            timeoutMs < 0 ? std::numeric_limits<std::int64_t>::max() / 2 : clock + timeoutMs * kMs;
        std::int64_t at = limit;
        for (nfds_t i = 0; i < n; ++i) at = std::min(at, readyAt(fds[i]));
        // A request may have been due before the current time, for example when nobody polled its
        // descriptor meanwhile; the maximum keeps the clock from running backwards.
        clock = std::max(clock, at);
        int ready = 0;
        for (nfds_t i = 0; i < n; ++i) {
            fds[i].revents = readyAt(fds[i]) <= clock ? (fds[i].events & (POLLIN | POLLOUT)) : 0;
            ready += fds[i].revents != 0;
        }
        return ready;
    }
    ssize_t read(int fd, void* buf, std::size_t n) override {
        auto& q = incoming[fd];
        if (q.empty() || q.front().first > clock) {
            errno = EAGAIN;
            return -1;
        }
        // One read consumes one queued entry, so two requests never merge. An entry must fit the
        // caller's buffer, as the eight-byte frames here are meant to.
        const ByteArray b = q.front().second;
        q.erase(q.begin());
        const std::size_t k = std::min(n, b.size());
        std::memcpy(buf, b.data(), k);
        return static_cast<ssize_t>(k);
    }
    ssize_t write(int fd, const void* buf, std::size_t n) override {
        const auto* b = static_cast<const std::uint8_t*>(buf);
        if (fd != kLog) sent[fd].insert(sent[fd].end(), b, b + n);
        return static_cast<ssize_t>(n);
    }
    int lineRate(int) override { return 9600; }
    static constexpr int kLog = 99;

private:
    std::int64_t readyAt(const pollfd& p) {
        // The log can take output at the current time whenever it is asked about, so printing
        // never moves the clock or delays an answer.
        if (p.fd == kLog) return (p.events & POLLOUT) ? clock : std::numeric_limits<std::int64_t>::max();
        auto& q = incoming[p.fd];
        return !q.empty() && (p.events & POLLIN) ? q.front().first : std::numeric_limits<std::int64_t>::max();
    }
};

}   // namespace

void TestSimPlug::loopLosesTheAnswerAndComesBack() {
    SimLog simLog(true);
    SimOptions opt;
    std::vector<SimModule> modules{SimModule(1, 0, 0, SimModule::codeForRate(9600))};
    FakeDevice device;
    std::string log;
    SimPlug plug(modules, device, 100, false, [&log](const std::string& t) { log += t + "\n"; });
    std::string why;
    QVERIFY(plug.loadScript("on-write 1 unplug\nafter 500 replug\n", why));
    PlugIo io;
    // Station 0 reaches the module whatever its address, which matters because the write at 50 ms
    // changes it from 1 to 5. The read at 100 ms comes after the unplug and must stay unanswered.
    io.incoming[100] = {{0, frame("00 03 00 01 00 01")},
                        {50 * kMs, frame("00 06 00 01 00 05")},
                        {100 * kMs, frame("00 03 00 01 00 01")}};
    // The replug is due about 500 ms after the write, near 550 ms, so by 700 ms the new device is
    // there.
    io.incoming[101] = {{700 * kMs, frame("00 03 00 01 00 01")}};
    Simulator::Fds fds;
    fds.master = 100;
    fds.input = -1;
    fds.log = PlugIo::kLog;
    Simulator sim(opt, modules, io, fds, nullptr, nullptr, simLog);
    sim.setPlug(&plug);
    // The run ends at 1000 ms of simulated time; the step limit stops it if the clock ever ceases
    // to advance.
    for (int steps = 0; steps < 10000 && io.clock < 1000 * kMs; ++steps) sim.step();

    // On the first device: the answer to the read, nothing for the write (the module took it, then went).
    QCOMPARE(FrameCodec::GetHEXString(io.sent[100]), FrameCodec::GetHEXString(frame("00 03 02 00 01")));
    QCOMPARE(device.vanished, 1);
    QCOMPARE(device.appeared, 1);
    // Back as it was: it answers on the new device with the address it took.
    QCOMPARE(FrameCodec::GetHEXString(io.sent[101]), FrameCodec::GetHEXString(frame("00 03 02 00 05")));
    QVERIFY(plug.port() == SimPlug::Port::Plugged);
    QVERIFY2(log.find("script line 2: replug") != std::string::npos, log.c_str());
}

QTEST_GUILESS_MAIN(TestSimPlug)
#include "test_simplug.moc"
