// tq38sim in real time: the link to its pseudo-terminal and the TCP link of
// a device server, beside the pseudo-terminal and one client at a time.
#include "SimE2E.h"

class TestTq38SimLinksE2E : public QObject {
    Q_OBJECT
private slots:
    void link();
    void linkRefusesRegularFile();
    void tcpLink();
    void tcpBesidesPty();
    void tcpIdleClientReplaced();
    void replacedClientsAnswersDropped();
    void linkHeldByAnotherRefused();
};

void TestTq38SimLinksE2E::link() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath("com1");
    // A stale link from an earlier run is replaced.
    QVERIFY(QFile::link(dir.filePath("nowhere"), link));
    SimProcess sim;
    QVERIFY(sim.start({"--link", link}));
    QCOMPARE(QFileInfo(link).symLinkTarget(), sim.device());
    Port port;
    QVERIFY(port.open(link));
    QVERIFY(port.setRate(9600));
    QCOMPARE(hex(port.transact("00 03 00 01 00 01", 7)), rep("00 03 02 00 01"));
    port.close();
    QVERIFY(sim.stop(10000));
    QCOMPARE(sim.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.process().exitCode(), 0);
    QVERIFY(!QFileInfo::exists(link) && !QFileInfo(link).isSymLink());
}

void TestTq38SimLinksE2E::linkRefusesRegularFile() {
    QTemporaryDir dir;
    const QString path = dir.filePath("file");
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("keep");
    }
    QProcess p;
    p.start(SimProcess::program(), {"--link", path});
    QVERIFY(p.waitForFinished(10000));
    QVERIFY(p.exitCode() != 0);
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("keep"));
}

void TestTq38SimLinksE2E::tcpLink() {
    SimProcess sim;
    QVERIFY(sim.start({"--tcp", "0", "--no-pty", "--bus", "1,5", "--baud", "1200", "--reply-delay", "0"}));
    QVERIFY2(sim.device().startsWith("tcp://127.0.0.1:"), qPrintable(sim.device()));
    Port client;
    QVERIFY(client.connect(sim.device()));
    QCOMPARE(hex(client.transact("05 03 00 01 00 01", 7)), rep("05 03 02 00 05"));
    // Paced as the serial side at 1200 bit/s delivers it: 15 bytes need at least 125 ms.
    QElapsedTimer t;
    t.start();
    const ByteArray probe = client.transact("01 03 00 00 00 05", 15);
    qInfo("15 bytes at 1200 bit/s over TCP: %lld ms", t.elapsed());
    QCOMPARE(hex(probe), rep("01 03 0A 00 00 00 01 00 00 00 02 00 00"));
    QVERIFY(t.elapsed() >= 125);
    // Station 0 on the bus over TCP: overlapping answers.
    QVERIFY(overlapping(client));
    // One client at a time: while the first is active the next is refused;
    // it gets in once the first has gone.
    QCOMPARE(hex(client.transact("01 03 00 01 00 01", 7)), rep("01 03 02 00 01"));
    Port second;
    QVERIFY(second.connect(sim.device()));
    QVERIFY(second.closedByPeer(5000));
    QTRY_VERIFY_WITH_TIMEOUT(sim.log().contains("is connected and active"), 5000);
    client.close();
    QTRY_VERIFY_WITH_TIMEOUT(sim.log().contains("TCP client closed the connection"), 5000);
    Port third;
    QVERIFY(third.connect(sim.device()));
    QCOMPARE(hex(third.transact("01 03 00 01 00 01", 7)), rep("01 03 02 00 01"));
}

void TestTq38SimLinksE2E::tcpBesidesPty() {
    SimProcess sim;
    QVERIFY(sim.start({"--tcp", "0"}));
    QVERIFY(sim.device().startsWith("/dev/"));
    QByteArray second;
    QTRY_VERIFY_WITH_TIMEOUT((second += sim.process().readAllStandardOutput()).contains('\n'), 5000);
    const QString url = QString::fromLatin1(second).trimmed();
    QVERIFY2(url.startsWith("tcp://127.0.0.1:"), qPrintable(url));
    Port pty, tcp;
    QVERIFY(pty.open(sim.device()));
    QVERIFY(pty.setRate(9600));
    QVERIFY(tcp.connect(url));
    // Two hosts, one module: a write through one shows through the other.
    QCOMPARE(hex(tcp.transact("00 06 00 3C 00 01", 8)), rep("00 06 00 3C 00 01"));
    QCOMPARE(hex(pty.transact("00 03 00 3C 00 01", 7)), rep("00 03 02 00 01"));
    QVERIFY(tcp.receive(1, 200).empty());   // each host hears only its own answers
}

// A client that connects, asks once and then sends nothing keeps the server
// only while it is active: a newcomer replaces it once it has been idle.
void TestTq38SimLinksE2E::tcpIdleClientReplaced() {
    SimProcess sim;
    QVERIFY(sim.start({"--tcp", "0", "--no-pty", "--reply-delay", "0", "--relays", "1"}));
    Port idle;
    QVERIFY(idle.connect(sim.device()));
    QCOMPARE(hex(idle.transact("00 03 00 3C 00 01", 7)), rep("00 03 02 00 01"));
    QElapsedTimer t;
    t.start();
    // One newcomer after another (the check is evaluated more than once: the
    // first one served ends the tries).
    bool served = false;
    auto tryNext = [&] {
        if (served) return true;
        Port next;
        if (!next.connect(sim.device()) || next.closedByPeer(100)) return false;   // refused: the first is active
        served = hex(next.transact("00 03 00 3D 00 01", 7)) == rep("00 03 02 00 00");
        return served;
    };
    QTRY_VERIFY_WITH_TIMEOUT(tryNext(), 10000);
    qInfo("a newcomer replaced the idle client after %lld ms", static_cast<long long>(t.elapsed()));
    QVERIFY(t.elapsed() >= SimTcp::kIdleReplaceMs);
    QVERIFY(idle.closedByPeer(5000));
    QTRY_VERIFY_WITH_TIMEOUT(sim.log().contains("replaced"), 5000);
}

// A client of the gateway sends many requests and reads none; once it is idle,
// a newcomer replaces it and gets only the answers to its own requests.
void TestTq38SimLinksE2E::replacedClientsAnswersDropped() {
    SimProcess sim;
    QVERIFY(sim.start({"--modbus-tcp", "0", "--no-pty", "--baud", "1200", "--relays", "1"}));
    auto mbap = [](int transaction, const char* rtu) {
        const ByteArray f = FrameCodec::GetFrameForHexString(rtu);   // station, pdu, CRC
        ByteArray m{static_cast<std::uint8_t>(transaction >> 8), static_cast<std::uint8_t>(transaction), 0, 0, 0,
                    static_cast<std::uint8_t>(f.size() - 2)};
        m.insert(m.end(), f.begin(), f.end() - 2);
        return m;
    };
    QString url = sim.device();   // modbus-tcp://127.0.0.1:PORT
    url.replace(QStringLiteral("modbus-tcp://"), QStringLiteral("tcp://"));
    Port idle;
    QVERIFY2(idle.connect(url), qPrintable(url));
    ByteArray many;
    for (int t = 1; t <= 60; ++t) {
        const ByteArray f = mbap(t, "01 03 00 3C 00 01");   // relay 1: on
        many.insert(many.end(), f.begin(), f.end());
    }
    QVERIFY(idle.send(many));
    ByteArray first;
    auto tryNext = [&] {
        if (!first.empty()) return true;
        Port next;
        if (!next.connect(url) || next.closedByPeer(100)) return false;   // refused: the first is active
        if (!next.send(mbap(0x7777, "01 03 00 3D 00 01"))) return false;          // relay 2: off
        first = next.receive(11, 3000);
        return !first.empty();
    };
    QTRY_VERIFY_WITH_TIMEOUT(tryNext(), 10000);
    QCOMPARE(hex(first), hex(mbap(0x7777, "01 03 02 00 00")));
}

// A second simulator on a link that a running one holds refuses, and leaves
// the link to the first.
void TestTq38SimLinksE2E::linkHeldByAnotherRefused() {
    QTemporaryDir dir;
    const QString link = dir.filePath("com1");
    SimProcess first;
    QVERIFY(first.start({"--link", link}));
    QCOMPARE(QFileInfo(link).symLinkTarget(), first.device());
    QProcess second;
    second.start(SimProcess::program(), {"--link", link});
    QVERIFY(second.waitForFinished(10000));
    QVERIFY(second.exitCode() != 0);
    const QString err = QString::fromLocal8Bit(second.readAllStandardError());
    QVERIFY2(err.contains(link), qPrintable(err));
    QCOMPARE(QFileInfo(link).symLinkTarget(), first.device());
    Port port;
    QVERIFY(port.open(link));
    QVERIFY(port.setRate(9600));
    QCOMPARE(hex(port.transact("00 03 00 01 00 01", 7)), rep("00 03 02 00 01"));
}

QTEST_GUILESS_MAIN(TestTq38SimLinksE2E)
#include "test_tq38sim_links_e2e.moc"
