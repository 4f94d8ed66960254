// What every port does, whichever backend is behind it: the POSIX layer on a
// pseudo-terminal, the TCP layer against a local listener, the Modbus TCP
// framing over a stream, and the port layer in memory the other suites are
// tested on. Each case runs once per backend.
#include "FakePortLayer.h"
#include "LoopbackPeer.h"
#include "MbapPortLayer.h"
#include "PortLayer.h"
#include "PortTable.h"
#include "Pty.h"
#include "TcpPortLayer.h"
#include "serial_unix.h"

#include <QElapsedTimer>
#include <QTest>

#include <climits>
#include <functional>
#include <memory>
#include <vector>

namespace {

// One backend with a port that opens, and the far end of that port.
class Backend {
public:
    // makeBackend hands out a pointer to this base, so the virtual destructor is what lets the
    // port layer and the far end of the derived class go when the pointer is reset.
    virtual ~Backend() = default;
    // The layer belongs to the backend, so the reference is good only until cleanup() resets `b`.
    virtual PortLayer& io() = 0;
    // False when the far end could not be set up.
    virtual bool ok() const { return true; }
    // The far end sends bytes / takes what came (waiting at most 5 s for `want`).
    virtual bool send(const QByteArray& bytes) = 0;
    // `want` tells how long to wait and does not cap the result: the memory backend ignores it and
    // hands over what was written.
    virtual QByteArray received(int want) = 0;
    // Whether the port carries any bytes (a Modbus TCP framing carries frames only).
    virtual bool carriesBytes() const { return true; }
    // Whether the far end can go away while the port is open.
    virtual bool canHangUp() const { return false; }
    // Does nothing by default, so a case has to ask canHangUp() first; otherwise it would wait for
    // a hang-up that does not come.
    virtual void hangUp() {}
    // Cases must take the number from here and not assume 1, because a derived constructor may
    // change it (FakeBackend uses 7).
    int port = 1;   // the port that opens
};

class PtyBackend : public Backend {
public:
    // The port table holds a single entry, the slave side of the pseudo-terminal. The test keeps
    // the master side and plays the far end through it.
    PtyBackend() : m_io(PortTable({m_pty.slave})) {}
    PortLayer& io() override { return m_io; }
    bool ok() const override { return m_pty.ok(); }
    bool send(const QByteArray& bytes) override { return m_pty.send(bytes); }
    QByteArray received(int want) override { return m_pty.receive(want); }
    bool canHangUp() const override { return true; }
    // Closing the master is how a pseudo-terminal loses its far end; the slave that the port layer
    // holds stays open and has to report it.
    void hangUp() override { m_pty.closeMaster(); }

private:
    // Must stay declared before m_io: members are initialised in this order and m_io is built from
    // m_pty.slave. On destruction the layer goes first, while the pseudo-terminal still exists.
    TestPty m_pty;
    PosixPortLayer m_io;
};

class TcpBackend : public Backend {
public:
    // The peer is already constructed here, so its port number is known and the layer can be
    // pointed at it over the loopback address.
    TcpBackend() : m_io("127.0.0.1", m_peer.port()) {}
    PortLayer& io() override { return m_io; }
    bool ok() const override { return m_peer.ok(); }
    bool send(const QByteArray& bytes) override { return m_peer.send(bytes); }
    QByteArray received(int want) override { return m_peer.receive(want); }
    bool canHangUp() const override { return true; }
    void hangUp() override { m_peer.hangUp(false); }

private:
    // Has to come before m_io, whose initialiser reads the port number from it.
    LoopbackPeer m_peer;
    TcpPortLayer m_io;
};

class FakeBackend : public Backend {
public:
    // The number differs from the inherited 1, so a case that used a fixed 1 for the open port
    // would fail on this backend. Only this one port is made openable.
    FakeBackend() {
        port = 7;
        m_io.openable = {port};
    }
    PortLayer& io() override { return m_io; }
    // The bytes go straight into the memory of the layer, so there is no failure to report.
    bool send(const QByteArray& bytes) override {
        m_io.feed(port, ByteArray(bytes.begin(), bytes.end()));
        return true;
    }
    // There is nothing to wait for, since a write is recorded by the time it returns. The recorded
    // writes are joined in order, so a message compares the same whether it went out in one write
    // or several.
    QByteArray received(int) override {
        QByteArray out;
        for (const ByteArray& w : m_io.writes(port)) out.append(reinterpret_cast<const char*>(w.data()), w.size());
        return out;
    }

private:
    FakePortLayer m_io;
};

// Modbus TCP framing over a stream in memory: what it writes and reads are
// frames, so the cases that send any bytes leave it out.
class MbapBackend : public Backend {
public:
    // `port` is a member of the base class and so already has its value 1. The stream becomes
    // openable only after m_io is built, which is early enough because a case opens the port
    // later.
    MbapBackend() : m_io(m_stream, "modbus-tcp://in-memory") { m_stream.openable = {port}; }
    PortLayer& io() override { return m_io; }
    bool carriesBytes() const override { return false; }
    // Not a real far end: dataBothWays skips on carriesBytes() and farEndGone on canHangUp()
    // before either would call this.
    bool send(const QByteArray&) override { return false; }
    QByteArray received(int) override { return {}; }

private:
    // The framing layer works on this stream, so it is declared first and is destroyed last.
    FakePortLayer m_stream;
    MbapPortLayer m_io;
};

// A name without a branch of its own gives the memory backend. A new backend therefore needs a
// branch here as well as its entry in kBackends, or its rows would run on the fake one.
std::unique_ptr<Backend> makeBackend(const QString& name) {
    if (name == "posix") return std::make_unique<PtyBackend>();
    if (name == "tcp") return std::make_unique<TcpBackend>();
    if (name == "mbap") return std::make_unique<MbapBackend>();
    return std::make_unique<FakeBackend>();
}

// Each name serves twice: as the start of the test row's name and as the value that makeBackend
// turns into a backend.
const char* const kBackends[] = {"posix", "tcp", "mbap", "fake"};

// A call with arguments every port refuses, and the code it must give.
struct Refused {
    // Becomes part of the row name, so it should stay unique within the table.
    const char* name;
    int code;
    // Gets the number of the port that opens. The entries about bad port numbers ignore it and
    // pass their own; the others use it so that the parameter is the only thing wrong.
    std::function<int(PortLayer&, int port)> call;
};

// Lies at namespace scope so that the lambdas can use it without a capture. No entry asks for more
// than 4 bytes of it, so a call accepted by mistake would stay within its 16.
std::uint8_t g_buf[16];

// Built once, on the first call. refusedArguments_data stores positions in this table and
// refusedArguments looks them up again, so the order must be the same for both.
const std::vector<Refused>& refusedCalls() {
    static const std::vector<Refused> calls = {
        {"open port 0", SIO_BADPORT, [](PortLayer& io, int) { return io.sio_open(0); }},
        {"open port -1", SIO_BADPORT, [](PortLayer& io, int) { return io.sio_open(-1); }},
        {"open port 101", SIO_BADPORT, [](PortLayer& io, int) { return io.sio_open(kSioMaxPort + 1); }},
        {"open port INT_MIN", SIO_BADPORT, [](PortLayer& io, int) { return io.sio_open(INT_MIN); }},
        {"open port INT_MAX", SIO_BADPORT, [](PortLayer& io, int) { return io.sio_open(INT_MAX); }},
        {"close port 0", SIO_BADPORT, [](PortLayer& io, int) { return io.sio_close(0); }},
        {"ioctl port 101", SIO_BADPORT, [](PortLayer& io, int) { return io.sio_ioctl(101, 12, kSioMode8N1); }},
        {"flowctrl port 0", SIO_BADPORT, [](PortLayer& io, int) { return io.sio_flowctrl(0, 0); }},
        {"DTR port 0", SIO_BADPORT, [](PortLayer& io, int) { return io.sio_DTR(0, 1); }},
        {"RTS port 101", SIO_BADPORT, [](PortLayer& io, int) { return io.sio_RTS(101, 1); }},
        {"getbaud port 0", SIO_BADPORT, [](PortLayer& io, int) { return io.sio_getbaud(0); }},
        {"SetWriteTimeouts port 0", SIO_BADPORT, [](PortLayer& io, int) { return io.sio_SetWriteTimeouts(0, 100); }},
        {"write port -1", SIO_BADPORT, [](PortLayer& io, int) { return io.sio_write(-1, g_buf, 4); }},
        {"read port 101", SIO_BADPORT, [](PortLayer& io, int) { return io.sio_read(101, g_buf, 4); }},
        {"baud code -1", SIO_BADPARM, [](PortLayer& io, int p) { return io.sio_ioctl(p, -1, kSioMode8N1); }},
        {"baud code 20", SIO_BADPARM,
         [](PortLayer& io, int p) { return io.sio_ioctl(p, kSioBaudRateCount, kSioMode8N1); }},
        {"9600 as a baud code", SIO_BADPARM, [](PortLayer& io, int p) { return io.sio_ioctl(p, 9600, kSioMode8N1); }},
        {"parity 16", SIO_BADPARM, [](PortLayer& io, int p) { return io.sio_ioctl(p, 12, 16 | kSioDataBits8); }},
        {"parity 32", SIO_BADPARM, [](PortLayer& io, int p) { return io.sio_ioctl(p, 12, 32 | kSioDataBits8); }},
        {"parity 48", SIO_BADPARM, [](PortLayer& io, int p) { return io.sio_ioctl(p, 12, 48 | kSioDataBits8); }},
        {"mode 64", SIO_BADPARM, [](PortLayer& io, int p) { return io.sio_ioctl(p, 12, 64); }},
        {"mode -1", SIO_BADPARM, [](PortLayer& io, int p) { return io.sio_ioctl(p, 12, -1); }},
        {"flow 16", SIO_BADPARM, [](PortLayer& io, int p) { return io.sio_flowctrl(p, 16); }},
        {"flow -1", SIO_BADPARM, [](PortLayer& io, int p) { return io.sio_flowctrl(p, -1); }},
        {"DTR 2", SIO_BADPARM, [](PortLayer& io, int p) { return io.sio_DTR(p, 2); }},
        {"DTR -1", SIO_BADPARM, [](PortLayer& io, int p) { return io.sio_DTR(p, -1); }},
        {"RTS 2", SIO_BADPARM, [](PortLayer& io, int p) { return io.sio_RTS(p, 2); }},
        {"write timeout -1", SIO_BADPARM, [](PortLayer& io, int p) { return io.sio_SetWriteTimeouts(p, -1); }},
        {"write timeout INT_MIN", SIO_BADPARM,
         [](PortLayer& io, int p) { return io.sio_SetWriteTimeouts(p, INT_MIN); }},
        {"write no buffer", SIO_BADPARM, [](PortLayer& io, int p) { return io.sio_write(p, nullptr, 8); }},
        {"write length -1", SIO_BADPARM, [](PortLayer& io, int p) { return io.sio_write(p, g_buf, -1); }},
        {"read no buffer", SIO_BADPARM, [](PortLayer& io, int p) { return io.sio_read(p, nullptr, 8); }},
        {"read capacity -1", SIO_BADPARM, [](PortLayer& io, int p) { return io.sio_read(p, g_buf, -1); }},
    };
    return calls;
}

// A backend whose every result is out of its range: a count above what was
// asked, an open that answers 5, an error code no port has, a negative write
// timeout.
class OutOfRangeLayer : public PortLayer {
protected:
    // These overrides stand behind the public sio_ calls of PortLayer, which have to check what
    // comes back. 5 is neither SIO_OK nor an error code, and resultsHeldToTheirRange expects
    // SIO_FAIL for it.
    int doOpen(int) override { return 5; }
    int doClose(int) override { return -100; }
    int doIoctl(int, int, int) override { return 1; }
    // One below SIO_FAIL: negative like an error, but not a code a caller could know.
    int doFlowctrl(int, int) override { return SIO_FAIL - 1; }
    int doDTR(int, int) override { return 2; }
    int doRTS(int, int) override { return INT_MIN; }
    int doGetbaud(int, int) override { return -50; }
    // The call itself reports success and only the value is bad. So the caller should see SIO_OK
    // together with the default timeout in place of -1.
    int doGetWriteTimeouts(int, int& totalMs) override {
        totalMs = -1;
        return 0;
    }
    int doSetWriteTimeouts(int, int) override { return INT_MAX; }
    int doWrite(int, const std::uint8_t*, int len) override { return len + 1; }
    // Only the count is wrong; the buffer is left alone, so the test's 4 bytes are not overrun.
    int doRead(int, std::uint8_t*, int capacity) override { return capacity + 1; }
    std::string doDeviceName(int) const override { return "out of range"; }
};

// Reads until `want` bytes have come (5 s at most), through a buffer of
// `capacity`; every result must lie between 0 and capacity.
QByteArray readAll(PortLayer& io, int port, int want, int capacity, bool& inRange) {
    QByteArray got;
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(capacity));
    QElapsedTimer t;
    t.start();
    // Starts true and is only ever cleared, so one result out of range among many good ones is
    // still reported.
    inRange = true;
    // A read asks for `capacity` bytes, not for what is missing, so `got` may end up longer than
    // `want`; the caller's comparison then shows the surplus.
    while (got.size() < want && t.elapsed() < 5000) {
        const int n = io.sio_read(port, buf.data(), capacity);
        // Error codes are negative and count as out of range too. The loop does not stop on them
        // but tries again until the 5 s are over.
        if (n < 0 || n > capacity) inRange = false;
        if (n > 0) got.append(reinterpret_cast<const char*>(buf.data()), n);
        else QTest::qWait(2);
    }
    return got;
}

}   // namespace

// Each row builds a fresh backend into `b` through makeFromRow(), and cleanup() destroys it. Qt
// Test pairs a slot with the slot of the same name ending in _data, so the two must be renamed
// together.
class TestPortLayerContract : public QObject {
    Q_OBJECT

    std::unique_ptr<Backend> b;

    // The column name must match the QFETCH in makeFromRow(). This has to be the first column
    // added, because the rows stream the backend name first.
    void addBackendColumn() { QTest::addColumn<QString>("backend"); }
    void addBackendRows() {
        addBackendColumn();
        for (const char* name : kBackends) QTest::newRow(name) << QString(name);
    }
    // Gives a bool instead of checking with QVERIFY itself: that macro only returns from the
    // function it stands in, so the test slot would carry on without a backend.
    bool makeFromRow() {
        QFETCH(QString, backend);
        b = makeBackend(backend);
        return b && b->ok();
    }

private slots:
    // Qt Test runs this after every row, also after one that failed. A failed check leaves the
    // slot early with the port perhaps still open, and destroying the backend here keeps that from
    // reaching the next row.
    void cleanup() { b.reset(); }

    // Gives one row for each backend, call and port state: 4 backends, 33 calls and 2 states make
    // 264 rows. The call travels as its index, since an int fits a test column without further
    // registration.
    void refusedArguments_data() {
        addBackendColumn();
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("open");
        for (const char* name : kBackends) {
            for (std::size_t i = 0; i < refusedCalls().size(); ++i) {
                // The closed rows fix the order of the checks: a bad parameter on a closed port
                // must give SIO_BADPARM, not SIO_NOTOPEN.
                for (bool open : {true, false})
                    QTest::addRow("%s: %s, port %s", name, refusedCalls()[i].name, open ? "open" : "closed")
                        << QString(name) << int(i) << open;
            }
        }
    }
    void refusedArguments() {
        QFETCH(int, index);
        QFETCH(bool, open);
        QVERIFY(makeFromRow());
        PortLayer& io = b->io();
        const int p = b->port;
        if (open) {
            QCOMPARE(io.sio_open(p), int(SIO_OK));
            // Code 13 is 19200, while most of the refused ioctl calls pass code 12, which is 9600.
            // If "parity 16" were refused but its rate applied all the same, sio_getbaud below
            // would give 9600 and fail.
            QCOMPARE(io.sio_ioctl(p, 13, kSioMode8N1), int(SIO_OK));
            QCOMPARE(io.sio_SetWriteTimeouts(p, 300), int(SIO_OK));
        }
        const Refused& r = refusedCalls()[static_cast<std::size_t>(index)];
        // The same code whatever the backend, and whether the port is open or not.
        QCOMPARE(r.call(io, p), r.code);
        // A closed port has no settings to compare, so the returned code is all there is to check.
        if (!open) return;
        // Nothing changed: the port is open with its settings.
        QCOMPARE(io.sio_getbaud(p), 19200);
        int t = -1;
        QCOMPARE(io.sio_GetWriteTimeouts(p, t), int(SIO_OK));
        QCOMPARE(t, 300);
        // SIO_BUSY shows that the port is still open after the refused call.
        QCOMPARE(io.sio_open(p), int(SIO_BUSY));
        QCOMPARE(io.sio_close(p), int(SIO_OK));
    }

    // Needs no backend row, as it tests the checks in PortLayer itself against a layer that
    // answers wrongly.
    void resultsHeldToTheirRange() {
        // A fault of a backend reaches no caller as a count or a success.
        OutOfRangeLayer io;
        std::uint8_t buf[4] = {};
        // The later calls expect SIO_FAIL and not SIO_NOTOPEN although this open failed. That
        // holds only as long as PortLayer leaves it to the backend to know whether a port is open.
        QCOMPARE(io.sio_open(1), int(SIO_FAIL));
        QCOMPARE(io.sio_close(1), int(SIO_FAIL));
        QCOMPARE(io.sio_ioctl(1, 12, kSioMode8N1), int(SIO_FAIL));
        QCOMPARE(io.sio_flowctrl(1, 0), int(SIO_FAIL));
        QCOMPARE(io.sio_DTR(1, 1), int(SIO_FAIL));
        QCOMPARE(io.sio_RTS(1, 1), int(SIO_FAIL));
        QCOMPARE(io.sio_getbaud(1), int(SIO_FAIL));
        int t = 0;
        QCOMPARE(io.sio_GetWriteTimeouts(1, t), int(SIO_OK));
        QCOMPARE(t, kSioDefaultWriteTimeoutMs);   // never a value that would be refused when handed back
        QCOMPARE(io.sio_SetWriteTimeouts(1, 100), int(SIO_FAIL));
        QCOMPARE(io.sio_write(1, buf, 4), int(SIO_FAIL));
        // The zero-length case has its own edge: the layer answers 0 + 1 = 1 byte, which is
        // already more than was asked.
        QCOMPARE(io.sio_write(1, buf, 0), int(SIO_FAIL));
        QCOMPARE(io.sio_read(1, buf, 4), int(SIO_FAIL));
        QCOMPARE(io.sio_read(1, buf, 0), int(SIO_FAIL));
    }

    // Takes the values next to both ends of the valid range, 0 and kSioMaxPort + 1, and the
    // extremes of int.
    void portNumbersOutOfRange_data() {
        addBackendColumn();
        QTest::addColumn<int>("port");
        for (const char* name : kBackends)
            for (int port : {0, -1, kSioMaxPort + 1, INT_MIN, INT_MAX})
                QTest::addRow("%s: %d", name, port) << QString(name) << port;
    }
    // Covers the two calls that do not fit the refusedCalls table: one also hands back a value,
    // the other returns text.
    void portNumbersOutOfRange() {
        QFETCH(int, port);
        QVERIFY(makeFromRow());
        // An unlikely value, so that the comparison with the default shows the call really wrote
        // to it.
        int t = -12345;
        QCOMPARE(b->io().sio_GetWriteTimeouts(port, t), int(SIO_BADPORT));
        QCOMPARE(t, kSioDefaultWriteTimeoutMs);   // never left unset
        QCOMPARE(b->io().deviceName(port), std::string());
        // The name is available before the port has been opened.
        QVERIFY(!b->io().deviceName(b->port).empty());
    }

    void notOpen_data() { addBackendRows(); }
    void notOpen() {
        QVERIFY(makeFromRow());
        PortLayer& io = b->io();
        const int p = b->port;
        std::uint8_t buf[4] = {1, 2, 3, 4};
        for (int round = 0; round < 2; ++round) {   // never opened, then opened and closed
            // Closing a port that is not open is harmless, also twice.
            QCOMPARE(io.sio_close(p), int(SIO_NOTOPEN));
            QCOMPARE(io.sio_close(p), int(SIO_NOTOPEN));
            QCOMPARE(io.sio_ioctl(p, 12, kSioMode8N1), int(SIO_NOTOPEN));
            QCOMPARE(io.sio_flowctrl(p, 0), int(SIO_NOTOPEN));
            QCOMPARE(io.sio_DTR(p, 1), int(SIO_NOTOPEN));
            QCOMPARE(io.sio_RTS(p, 1), int(SIO_NOTOPEN));
            QCOMPARE(io.sio_getbaud(p), int(SIO_NOTOPEN));
            int t = -1;
            QCOMPARE(io.sio_GetWriteTimeouts(p, t), int(SIO_NOTOPEN));
            QCOMPARE(t, kSioDefaultWriteTimeoutMs);
            QCOMPARE(io.sio_SetWriteTimeouts(p, 100), int(SIO_NOTOPEN));
            QCOMPARE(io.sio_write(p, buf, 4), int(SIO_NOTOPEN));
            QCOMPARE(io.sio_read(p, buf, 4), int(SIO_NOTOPEN));
            // Puts the port into the opened-and-closed state for the second round. After that
            // round it also shows that all the refused calls left the port able to open.
            QCOMPARE(io.sio_open(p), int(SIO_OK));
            QCOMPARE(io.sio_close(p), int(SIO_OK));
        }
    }

    void openIsExclusive_data() { addBackendRows(); }
    void openIsExclusive() {
        QVERIFY(makeFromRow());
        PortLayer& io = b->io();
        const int p = b->port;
        QCOMPARE(io.sio_open(p), int(SIO_OK));
        QCOMPARE(io.sio_open(p), int(SIO_BUSY));
        QCOMPARE(io.sio_getbaud(p), 0);   // no rate set yet
        // Sets a rate so that the 0 read after the next open means it was reset, not merely that
        // none was ever set.
        QCOMPARE(io.sio_ioctl(p, 12, kSioMode8N1), int(SIO_OK));
        QCOMPARE(io.sio_close(p), int(SIO_OK));
        QCOMPARE(io.sio_open(p), int(SIO_OK));
        QCOMPARE(io.sio_getbaud(p), 0);   // each open starts without one
        QCOMPARE(io.sio_close(p), int(SIO_OK));
    }

    void settingsTaken_data() { addBackendRows(); }
    void settingsTaken() {
        QVERIFY(makeFromRow());
        PortLayer& io = b->io();
        const int p = b->port;
        QCOMPARE(io.sio_open(p), int(SIO_OK));
        // Runs through the whole table and reads each rate back, so a code mapped to the wrong
        // rate is caught, not just a refused one.
        for (int code = 0; code < kSioBaudRateCount; ++code) {
            QCOMPARE(io.sio_ioctl(p, code, kSioMode8N1), int(SIO_OK));
            QCOMPARE(io.sio_getbaud(p), kSioBaudRates[code]);
        }
        // 5 parities, 4 data sizes and 2 stop sizes give 40 modes, and each must be accepted. All
        // use code 12, which the last check of this case relies on.
        for (int parity : {kSioParityNone, kSioParityOdd, kSioParityEven, kSioParityMark, kSioParitySpace})
            for (int data : {kSioDataBits5, kSioDataBits6, kSioDataBits7, kSioDataBits8})
                for (int stop : {kSioStopBits1, kSioStopBits2}) QCOMPARE(io.sio_ioctl(p, 12, parity | data | stop), 0);
        for (int flow : {kSioFlowHardware, kSioFlowSoftware, kSioFlowHardware | kSioFlowSoftware, 0})
            QCOMPARE(io.sio_flowctrl(p, flow), int(SIO_OK));
        for (int state : {0, 1}) {
            QCOMPARE(io.sio_DTR(p, state), int(SIO_OK));
            QCOMPARE(io.sio_RTS(p, state), int(SIO_OK));
        }
        // The rate from the last sio_ioctl must survive the flow control, DTR and RTS calls made
        // since.
        QCOMPARE(io.sio_getbaud(p), 9600);
    }

    // Spans the valid range from 0 to INT_MAX. Uneven values such as 1707 must come back exactly,
    // so a backend may not round to a coarser unit.
    void writeTimeoutRoundTrip_data() {
        addBackendColumn();
        QTest::addColumn<int>("ms");
        for (const char* name : kBackends)
            for (int ms : {0, 1, 100, 512, 1707, 60000, INT_MAX})
                QTest::addRow("%s: %d ms", name, ms) << QString(name) << ms;
    }
    void writeTimeoutRoundTrip() {
        QFETCH(int, ms);
        QVERIFY(makeFromRow());
        PortLayer& io = b->io();
        const int p = b->port;
        QCOMPARE(io.sio_open(p), int(SIO_OK));
        int t = -1;
        QCOMPARE(io.sio_GetWriteTimeouts(p, t), int(SIO_OK));
        QVERIFY(t >= 0);   // what is read can be handed back
        QCOMPARE(io.sio_SetWriteTimeouts(p, t), int(SIO_OK));
        QCOMPARE(io.sio_SetWriteTimeouts(p, ms), int(SIO_OK));
        QCOMPARE(io.sio_GetWriteTimeouts(p, t), int(SIO_OK));
        QCOMPARE(t, ms);
    }

    // A write timeout belongs to one connection: the next open starts at the default.
    void writeTimeoutResetOnOpen_data() {
        addBackendColumn();
        QTest::addColumn<int>("ms");
        for (const char* name : kBackends)
            for (int ms : {0, 100, 512, 60000})
                QTest::addRow("%s: %d ms, close, open", name, ms) << QString(name) << ms;
    }
    void writeTimeoutResetOnOpen() {
        QFETCH(int, ms);
        QVERIFY(makeFromRow());
        PortLayer& io = b->io();
        const int p = b->port;
        QCOMPARE(io.sio_open(p), int(SIO_OK));
        // Set before the close so that the default read after the second open can be told from a
        // leftover.
        QCOMPARE(io.sio_SetWriteTimeouts(p, ms), int(SIO_OK));
        QCOMPARE(io.sio_close(p), int(SIO_OK));
        QCOMPARE(io.sio_open(p), int(SIO_OK));
        int t = -1;
        QCOMPARE(io.sio_GetWriteTimeouts(p, t), int(SIO_OK));
        QCOMPARE(t, kSioDefaultWriteTimeoutMs);
        QCOMPARE(io.sio_close(p), int(SIO_OK));
    }

    // The 300 bytes meet three kinds of read: one byte at a time, 7 at a time (42 full reads leave
    // 6 over), and a buffer larger than everything sent.
    void dataBothWays_data() {
        addBackendColumn();
        QTest::addColumn<int>("capacity");
        for (const char* name : kBackends)
            for (int capacity : {1, 7, 1024})
                QTest::addRow("%s: reads of %d", name, capacity) << QString(name) << capacity;
    }
    void dataBothWays() {
        QFETCH(int, capacity);
        QVERIFY(makeFromRow());
        if (!b->carriesBytes()) QSKIP("this backend carries Modbus TCP frames, not any bytes");
        PortLayer& io = b->io();
        const int p = b->port;
        QCOMPARE(io.sio_open(p), int(SIO_OK));
        QCOMPARE(io.sio_ioctl(p, 12, kSioMode8N1), int(SIO_OK));
        QByteArray all;
        // The cast wraps at 256, so the data holds every byte value once and then 0 to 43 again.
        // This includes zero and the control characters that a terminal line would otherwise
        // translate or swallow.
        for (int i = 0; i < 300; ++i) all.append(static_cast<char>(i));
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(all.constData());
        // The empty write must also send nothing: the far end is compared with exactly `all`
        // below.
        QCOMPARE(io.sio_write(p, bytes, 0), 0);
        QCOMPARE(io.sio_write(p, bytes, int(all.size())), int(all.size()));
        QCOMPARE(b->received(int(all.size())), all);

        std::uint8_t none[4];
        // A read with no room gives 0 both here, before data is sent, and again after all of it
        // has been read.
        QCOMPARE(io.sio_read(p, none, 0), 0);
        QVERIFY(b->send(all));
        bool inRange = false;
        QCOMPARE(readAll(io, p, int(all.size()), capacity, inRange), all);
        QVERIFY2(inRange, "every read gives 0 to capacity bytes");
        QCOMPARE(io.sio_read(p, none, 0), 0);
    }

    void readsReturnAtOnce_data() { addBackendRows(); }
    void readsReturnAtOnce() {
        QVERIFY(makeFromRow());
        PortLayer& io = b->io();
        const int p = b->port;
        QCOMPARE(io.sio_open(p), int(SIO_OK));
        std::uint8_t buf[1024];
        QElapsedTimer t;
        t.start();
        // Nothing was sent, so each read must give 0. The time is printed but not checked; a read
        // that waited 1 ms would show up as about 1000000 us.
        for (int i = 0; i < 1000; ++i) QCOMPARE(io.sio_read(p, buf, sizeof buf), 0);
        QFETCH(QString, backend);
        qInfo("%s: 1000 reads with nothing there took %lld us", qPrintable(backend), t.nsecsElapsed() / 1000);
    }

    void farEndGone_data() { addBackendRows(); }
    void farEndGone() {
        QVERIFY(makeFromRow());
        if (!b->canHangUp()) QSKIP("this backend has no far end that can go away");
        PortLayer& io = b->io();
        const int p = b->port;
        QCOMPARE(io.sio_open(p), int(SIO_OK));
        QVERIFY(b->send("ab"));
        bool inRange = false;
        // Takes the bytes out before the hang-up, so that the reads afterwards cannot find old
        // data in place of SIO_HANGUP.
        QCOMPARE(readAll(io, p, 2, 64, inRange), QByteArray("ab"));
        b->hangUp();
        // Reads say SIO_HANGUP, at once and from then on (a caller waiting for
        // an answer learns at once that none can come); writes fail.
        std::uint8_t buf[64] = {};
        QElapsedTimer t;
        t.start();
        int n = 0;
        // The far end's going may take a moment to arrive, so 0 is accepted for up to 2 s.
        // Anything else ends the loop, and the check after it tells a hang-up from another error.
        while ((n = io.sio_read(p, buf, sizeof buf)) == 0 && t.elapsed() < 2000) {
        }
        QCOMPARE(n, int(SIO_HANGUP));
        qInfo("the hang-up read as SIO_HANGUP after %lld ms", t.elapsed());
        for (int i = 0; i < 1000; ++i) QCOMPARE(io.sio_read(p, buf, sizeof buf), int(SIO_HANGUP));
        // Settings can still be changed on a port that hung up; the short timeout also bounds each
        // of the writes below.
        QCOMPARE(io.sio_SetWriteTimeouts(p, 100), int(SIO_OK));
        int w = 0;
        // The first writes may still succeed, as TCP takes bytes into its send buffer before it
        // learns that the peer is gone. The loop goes on until one fails, 100 at most.
        for (int i = 0; i < 100 && w >= 0; ++i) w = io.sio_write(p, buf, 8);
        QCOMPARE(w, int(SIO_HANGUP));
        // A hang-up does not close the port: the caller still has to, and only the second close
        // finds it not open.
        QCOMPARE(io.sio_close(p), int(SIO_OK));
        QCOMPARE(io.sio_close(p), int(SIO_NOTOPEN));
    }
};

// Runs with a QCoreApplication and so needs no display, while QTest::qWait in readAll still has an
// event loop to work with.
QTEST_GUILESS_MAIN(TestPortLayerContract)
#include "test_portlayer_contract.moc"
