// The port layer's contract (PortContract) on Linux: the POSIX layer on a
// pseudo-terminal, the TCP layer against a local listener, the Modbus TCP
// framing over a stream, and the port layer in memory the other suites are
// tested on. Each case runs once per backend.
#include "LoopbackPeer.h"
#include "PortContract.h"
#include "PortLayer.h"
#include "PortTable.h"
#include "Pty.h"
#include "TcpPortLayer.h"
#include "serial_unix.h"

#include <QTest>

#include <climits>
#include <memory>

namespace {

QByteArray toQt(const ByteArray& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}
ByteArray fromQt(const QByteArray& bytes) { return ByteArray(bytes.begin(), bytes.end()); }

class PtyBackend : public contract::Backend {
public:
    PtyBackend() : m_io(PortTable({m_pty.slave})) {}
    PortLayer& io() override { return m_io; }
    bool ok() const override { return m_pty.ok(); }
    bool send(const ByteArray& bytes) override { return m_pty.send(bytes); }
    ByteArray received(std::size_t want) override { return fromQt(m_pty.receive(int(want))); }
    bool canHangUp() const override { return true; }
    void hangUp() override { m_pty.closeMaster(); }

private:
    TestPty m_pty;
    PosixPortLayer m_io;
};

class TcpBackend : public contract::Backend {
public:
    TcpBackend() : m_io("127.0.0.1", m_peer.port()) {}
    PortLayer& io() override { return m_io; }
    bool ok() const override { return m_peer.ok(); }
    bool send(const ByteArray& bytes) override { return m_peer.send(toQt(bytes)); }
    ByteArray received(std::size_t want) override { return fromQt(m_peer.receive(int(want))); }
    bool canHangUp() const override { return true; }
    void hangUp() override { m_peer.hangUp(false); }

private:
    LoopbackPeer m_peer;
    TcpPortLayer m_io;
};

std::unique_ptr<contract::Backend> makeBackend(const QString& name) {
    if (name == "posix") return std::make_unique<PtyBackend>();
    if (name == "tcp") return std::make_unique<TcpBackend>();
    return contract::makeMemoryBackend(name.toStdString());
}

const char* const kBackends[] = {"posix", "tcp", "mbap", "fake"};

// A backend whose every result is out of its range: a count above what was
// asked, an open that answers 5, an error code no port has, a negative write
// timeout.
class OutOfRangeLayer : public PortLayer {
protected:
    int doOpen(int) override { return 5; }
    int doClose(int) override { return -100; }
    int doIoctl(int, int, int) override { return 1; }
    int doFlowctrl(int, int) override { return SIO_FAIL - 1; }
    int doDTR(int, int) override { return 2; }
    int doRTS(int, int) override { return INT_MIN; }
    int doGetbaud(int, int) override { return -50; }
    int doGetWriteTimeouts(int, int& totalMs) override {
        totalMs = -1;
        return 0;
    }
    int doSetWriteTimeouts(int, int) override { return INT_MAX; }
    int doWrite(int, const std::uint8_t*, int len) override { return len + 1; }
    int doRead(int, std::uint8_t*, int capacity) override { return capacity + 1; }
    std::string doDeviceName(int) const override { return "out of range"; }
};

}   // namespace

class TestPortLayerContract : public QObject {
    Q_OBJECT

private slots:
    void contract_data() {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<int>("index");
        for (const char* name : kBackends)
            for (std::size_t i = 0; i < contract::cases().size(); ++i)
                QTest::addRow("%s: %s", name, contract::cases()[i].name.c_str()) << QString(name) << int(i);
    }
    void contract() {
        QFETCH(QString, backend);
        QFETCH(int, index);
        const std::unique_ptr<contract::Backend> b = makeBackend(backend);
        QVERIFY(b && b->ok());
        const auto note = [&](const std::string& line) { qInfo("%s: %s", qPrintable(backend), line.c_str()); };
        try {
            contract::cases()[static_cast<std::size_t>(index)].run(*b, note);
        } catch (const contract::Failure& f) {
            QFAIL(f.what.c_str());
        } catch (const contract::Skipped& s) {
            QSKIP(s.why.c_str());
        }
    }

    void resultsHeldToTheirRange() {
        // A fault of a backend reaches no caller as a count or a success.
        OutOfRangeLayer io;
        std::uint8_t buf[4] = {};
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
        QCOMPARE(io.sio_write(1, buf, 0), int(SIO_FAIL));
        QCOMPARE(io.sio_read(1, buf, 4), int(SIO_FAIL));
        QCOMPARE(io.sio_read(1, buf, 0), int(SIO_FAIL));
    }
};

QTEST_GUILESS_MAIN(TestPortLayerContract)
#include "test_portlayer_contract.moc"
