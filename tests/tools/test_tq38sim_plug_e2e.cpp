// tq38sim in real time plugging a row of modules from a script: the first
// vanishes while its address is set (its device hangs up, the link goes,
// then a new device with a fresh module appears under the link), the
// second goes silent once its rate is set, the third comes with a stuck relay.
#include "SimE2E.h"

#include <QFile>

namespace {

// The next line the simulator prints on stdout (a new device), "" after deadlineMs.
QString nextDeviceLine(SimProcess& sim, int deadlineMs) {
    QElapsedTimer t;
    t.start();
    while (!sim.process().canReadLine() && t.elapsed() < deadlineMs) sim.process().waitForReadyRead(50);
    return QString::fromLocal8Bit(sim.process().readLine()).trimmed();
}

// Whether the far end hung up within deadlineMs: a read fails or POLLHUP.
bool hungUp(int fd, int deadlineMs) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, deadlineMs) != 1) return false;
    std::uint8_t b;
    return (p.revents & (POLLHUP | POLLERR)) || ::read(fd, &b, 1) < 0;
}

}   // namespace

class TestTq38SimPlugE2E : public QObject {
    Q_OBJECT
private slots:
    void rowOfModules();
    void startsUnplugged();
    void badScript();
};

void TestTq38SimPlugE2E::rowOfModules() {
    QTemporaryDir dir;
    const QString link = dir.filePath("com1");
    const QString script = dir.filePath("row.txt");
    {
        QFile f(script);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("# a row of three modules\n"
                "on-write 1 unplug\n"
                "after 100 plug\n"
                "on-write 3 power-off\n"
                "after 100 plug stuck=2\n");
    }
    SimProcess sim;
    QVERIFY(sim.start({"--link", link, "--script", script, "--quiet"}));

    // Module 1: answers, takes its address, and is gone before it can answer.
    int held = ::open(link.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(held >= 0);
    {
        Port port;
        QVERIFY(port.open(link));
        QVERIFY(port.setRate(9600));
        QCOMPARE(hex(port.transact("00 03 00 01 00 01", 7)), rep("00 03 02 00 01"));
        QVERIFY(port.send(frame("00 06 00 01 00 05")));
        QCOMPARE(hex(port.receive(8, 300)), QString());
    }
    QVERIFY(hungUp(held, 2000));
    ::close(held);

    // Module 2: a new device under the link, a fresh module on it.
    const QString second = nextDeviceLine(sim, 3000);
    QVERIFY2(second.startsWith("/dev/"), qPrintable(sim.log()));
    QCOMPARE(QFileInfo(link).symLinkTarget(), second);
    {
        Port port;
        QVERIFY(port.open(link));
        QVERIFY(port.setRate(9600));
        QCOMPARE(hex(port.transact("00 03 00 01 00 01", 7)), rep("00 03 02 00 01"));
        QCOMPARE(hex(port.transact("00 06 00 01 00 07", 8)), rep("00 06 00 01 00 07"));
        // The rate is set; the module goes silent before its answer, and stays so at either rate.
        QVERIFY(port.send(frame("00 06 00 03 00 06")));
        QCOMPARE(hex(port.receive(8, 300)), QString());
        QVERIFY(port.setRate(19200));
        QCOMPARE(hex(port.transact("00 03 00 01 00 01", 7, 150)), QString());

        // Module 3 on the same device, relay 2 stuck.
        QVERIFY(port.setRate(9600));
        QElapsedTimer t;
        t.start();
        ByteArray got;
        while (got.empty() && t.elapsed() < 3000) got = port.transact("00 03 00 01 00 01", 7, 150);
        QCOMPARE(hex(got), rep("00 03 02 00 01"));
        QCOMPARE(hex(port.transact("00 06 00 3D 00 01", 8)), rep("00 06 00 3D 00 01"));
        QCOMPARE(hex(port.transact("00 03 00 3D 00 01", 7)), rep("00 03 02 00 00"));
    }
    QVERIFY(sim.stop());
    QCOMPARE(sim.process().exitCode(), 0);
    const QString log = sim.log();
    for (const char* line : {"script line 2: unplug", "unplug: the device is gone", "script line 3: plug",
                             "script line 4: power-off", "script line 5: plug stuck=2"})
        QVERIFY2(log.contains(line), qPrintable(log));
    QVERIFY(!QFileInfo(link).isSymLink());
}

// An adapter that appears: no device and no link until the script plugs the module of the options in.
void TestTq38SimPlugE2E::startsUnplugged() {
    QTemporaryDir dir;
    const QString link = dir.filePath("com1");
    const QString script = dir.filePath("appear.txt");
    {
        QFile f(script);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("after 300 replug\n");
    }
    SimProcess sim;
    QElapsedTimer t;
    t.start();
    QVERIFY(sim.start({"--unplugged", "--address", "9", "--link", link, "--script", script, "--quiet"}));
    QVERIFY2(t.elapsed() >= 300, "the device line came before the plug");
    QCOMPARE(QFileInfo(link).symLinkTarget(), sim.device());
    Port port;
    QVERIFY(port.open(link));
    QVERIFY(port.setRate(9600));
    QCOMPARE(hex(port.transact("00 03 00 01 00 01", 7)), rep("00 03 02 00 09"));
    port.close();
    QVERIFY(sim.stop());
    QVERIFY(sim.log().contains("unplugged: no device until plug"));
}

void TestTq38SimPlugE2E::badScript() {
    QTemporaryDir dir;
    const QString script = dir.filePath("bad.txt");
    {
        QFile f(script);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("after 100 plug\nsoon unplug\n");
    }
    const QString link = dir.filePath("com1");
    QProcess p;
    p.start(SimProcess::program(), {"--link", link, "--script", script});
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitCode(), 2);
    QVERIFY(p.readAllStandardOutput().isEmpty());   // no device announced
    QVERIFY(QString(p.readAllStandardError()).contains("--script " + script + ": line 2: \"soon\""));
    QVERIFY(!QFileInfo(link).isSymLink());
    // Nor with a line of several modules.
    p.start(SimProcess::program(), {"--bus", "1,2", "--script", script});
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitCode(), 2);
    QVERIFY(QString(p.readAllStandardError()).contains("--script plugs one module"));
}

QTEST_GUILESS_MAIN(TestTq38SimPlugE2E)
#include "test_tq38sim_plug_e2e.moc"
