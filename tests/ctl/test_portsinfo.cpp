// Ports listing (USB details from a sysfs tree, by-id names, open errors in
// words with their fix) and the command-line parsing.
#include "Ctl.h"
#include "PortsInfo.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

namespace {

// Makes the parent directories first, because QFile::open creates a file but not its directory.
// Gives false when the open fails or fewer bytes are taken than text holds; an empty text passes
// as 0 == 0, which is how the empty device files below are made. The file is closed on return, so
// the next call can read it.
bool writeFile(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
}

// symlink() does not look at its target, so a link to nothing can be made on purpose, as for
// ttyUSB8 below. It fails when path already exists. Callers pass absolute targets, since a
// relative one would be resolved from the link's own directory.
bool link(const QString& target, const QString& path) {
    QDir().mkpath(QFileInfo(path).path());
    return ::symlink(target.toLocal8Bit().constData(), path.toLocal8Bit().constData()) == 0;
}

}   // namespace

// Checks the functions of ctl directly, without a serial port. The two USB tests build a throwaway
// tree with sys, dev and by-id directories and pass its paths in, so the ports of the machine
// running the test do not matter. The other tests are table-driven: Qt Test calls openErrors,
// portList and args once for each row added by the slot of the same name ending in _data, and
// QFETCH takes the row's columns by name and type.
class TestPortsInfo : public QObject {
    Q_OBJECT
private slots:
    void usbAdapter();
    void notUsb();
    void openErrors_data();
    void openErrors();
    void portList_data();
    void portList();
    void args_data();
    void args();
};

// The USB attributes lie in the directory 1-2, while the device link of class/tty leads to ttyUSB7
// two levels below it. ReadUsbInfo therefore has to find them above the place the link points to.
void TestPortsInfo::usbAdapter() {
    QTemporaryDir d;
    const QString sys = d.filePath("sys"), usb = sys + "/devices/pci0000:00/usb1/1-2";
    // Each attribute ends in a line end, as in a real sysfs, and the comparisons below expect it
    // gone: "0403\n" has to come back as "0403".
    QVERIFY(writeFile(usb + "/idVendor", "0403\n"));
    QVERIFY(writeFile(usb + "/idProduct", "6001\n"));
    QVERIFY(writeFile(usb + "/serial", "A10K1234\n"));
    QVERIFY(writeFile(usb + "/manufacturer", "FTDI\n"));
    QVERIFY(writeFile(usb + "/product", "FT232R USB UART\n"));
    QVERIFY(QDir().mkpath(usb + "/1-2:1.0/ttyUSB7"));
    QVERIFY(link(usb + "/1-2:1.0/ttyUSB7", sys + "/class/tty/ttyUSB7/device"));
    // An empty regular file is enough, so neither function may depend on the device being a real
    // tty. It has to exist for the links made to it to resolve.
    QVERIFY(writeFile(d.filePath("dev/ttyUSB7"), ""));
    QVERIFY(link(d.filePath("dev/ttyUSB7"), d.filePath("by-id/usb-FTDI_FT232R_A10K1234-if00-port0")));
    // dev/ttyUSB8 is never made, so this link leads nowhere. FindById has to pass over it and
    // still find the entry that leads to ttyUSB7.
    QVERIFY(link(d.filePath("dev/ttyUSB8"), d.filePath("by-id/usb-other-if00-port0")));
    // The device named through a link of its own still finds its sysfs entry.
    QVERIFY(link(d.filePath("dev/ttyUSB7"), d.filePath("dev/tq38")));

    // There is no class/tty/tq38, so the second name works only if the link is followed to ttyUSB7
    // before the sysfs entry is looked up. The by-id search has to see through it in the same way.
    for (const QString& dev : {d.filePath("dev/ttyUSB7"), d.filePath("dev/tq38")}) {
        // A fresh UsbInfo for each name: values left from the first pass could otherwise hide a
        // second one that filled in nothing.
        ctl::UsbInfo u;
        QVERIFY(ctl::ReadUsbInfo(dev.toStdString(), u, sys.toStdString()));
        QCOMPARE(QString::fromStdString(u.vendorId), QString("0403"));
        QCOMPARE(QString::fromStdString(u.productId), QString("6001"));
        QCOMPARE(QString::fromStdString(u.serial), QString("A10K1234"));
        QCOMPARE(QString::fromStdString(u.product), QString("FT232R USB UART"));
        QCOMPARE(QString::fromStdString(ctl::FindById(dev.toStdString(), d.filePath("by-id").toStdString())),
                 d.filePath("by-id/usb-FTDI_FT232R_A10K1234-if00-port0"));
    }
}

// ttyS0 has a complete sysfs entry, but no idVendor in the tree above it. The entry alone must not
// make it a USB device.
void TestPortsInfo::notUsb() {
    QTemporaryDir d;
    const QString sys = d.filePath("sys");
    QVERIFY(QDir().mkpath(sys + "/devices/platform/serial8250/tty/ttyS0"));
    QVERIFY(link(sys + "/devices/platform/serial8250/tty/ttyS0", sys + "/class/tty/ttyS0/device"));
    QVERIFY(writeFile(d.filePath("dev/ttyS0"), ""));
    ctl::UsbInfo u;
    QVERIFY(!ctl::ReadUsbInfo(d.filePath("dev/ttyS0").toStdString(), u, sys.toStdString()));
    QVERIFY(!ctl::ReadUsbInfo(d.filePath("dev/ttyUSB3").toStdString(), u, sys.toStdString()));   // no entry
    // The by-id directory is not made in this test, so a missing directory has to give an empty
    // name, like a directory without a match.
    QVERIFY(ctl::FindById(d.filePath("dev/ttyS0").toStdString(), d.filePath("by-id").toStdString()).empty());
}

void TestPortsInfo::openErrors_data() {
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("problem");
    QTest::addColumn<QString>("fix");
    QTest::newRow("missing") << int(SIO_NODEVICE) << "/nonexistent/ttyUSB0"
                             << "missing: /nonexistent/ttyUSB0"
                             << "plug the adapter in";
    // The same code as in the row above, told apart by the path: /dev/null exists, so the device
    // is not missing but of the wrong kind, and the fix differs.
    QTest::newRow("not a tty") << int(SIO_NODEVICE) << "/dev/null"
                               << "not a serial device"
                               << "name the serial device";
    QTest::newRow("no entry") << int(SIO_BADPORT) << ""
                              << "no device behind this COM number"
                              << "TQ38_PORTS";
    // The path does not exist, yet the answer has to be about permission: here the error code
    // decides, not a look at the file.
    QTest::newRow("permission") << int(SIO_ACCESS) << "/nonexistent/ttyUSB0"
                                << "permission denied"
                                << "sudo usermod -aG dialout $USER";
    QTest::newRow("busy") << int(SIO_BUSY) << "/dev/ttyUSB0"
                          << "in use by another program"
                          << "fuser -v /dev/ttyUSB0";
    QTest::newRow("settings") << int(SIO_BADPARM) << "/dev/ttyS0"
                              << "refuses the line settings"
                              << "8N1";
}

// The columns hold fragments, so the wording around them may change without breaking a row.
// QVERIFY2 prints the whole text when its fragment is not found.
void TestPortsInfo::openErrors() {
    QFETCH(int, error);
    QFETCH(QString, device);
    QFETCH(QString, problem);
    QFETCH(QString, fix);
    std::string p, f;
    ctl::DescribeOpenError(error, device.toStdString(), p, f);
    QVERIFY2(QString::fromStdString(p).contains(problem), p.c_str());
    QVERIFY2(QString::fromStdString(f).contains(fix), f.c_str());
}

void TestPortsInfo::portList_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QList<int>>("ports");
    QTest::newRow("range") << "1-4" << true << QList<int>{1, 2, 3, 4};
    // Split at the commas this gives COM2 as 2, 5 as 5 and com7-8 as 7 and 8: the prefix is
    // optional and its case does not matter.
    QTest::newRow("mixed") << "COM2,5,com7-8" << true << QList<int>{2, 5, 7, 8};
    QTest::newRow("one") << "16" << true << QList<int>{16};
    QTest::newRow("zero") << "0" << false << QList<int>{};
    QTest::newRow("101") << "101" << false << QList<int>{};
    // A range that runs down is an error; it is neither turned round nor read as an empty list.
    QTest::newRow("backwards") << "5-2" << false << QList<int>{};
    QTest::newRow("empty item") << "1,,2" << false << QList<int>{};
    QTest::newRow("word") << "all" << false << QList<int>{};
    // Hexadecimal is taken for a bare number, 0x10 being 16, but not after the COM prefix, as the
    // next row shows.
    QTest::newRow("hex port number") << "0x10" << true << QList<int>{16};
    QTest::newRow("COM name in hex") << "COM0x10" << false << QList<int>{};
}

// On refusal only the presence of an error text is checked, not what is left in got.
void TestPortsInfo::portList() {
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(QList<int>, ports);
    std::vector<int> got;
    std::string error;
    QCOMPARE(ctl::ParsePortList(text.toStdString(), got, error), ok);
    if (ok) QCOMPARE(QList<int>(got.begin(), got.end()), ports);
    else QVERIFY(!error.empty());
}

void TestPortsInfo::args_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("summary");   // command|port|baud|timeout|json|trace|args|loopback|report|ports
    // Read along the column's order: no port, 9600 baud, timeout 0 when none is given, json and
    // trace off, "get" as the only argument, loopback off, no report and no port list.
    QTest::newRow("defaults") << QStringList{"relays", "get"} << true << "relays||9600|0|0|0|get|0||";
    QTest::newRow("options after the command")
        << QStringList{"relay", "3", "on", "--port", "COM4", "--json"} << true << "relay|COM4|9600|0|1|0|3 on|0||";
    // --trace takes no value, so the word after it is the command.
    QTest::newRow("everything") << QStringList{"--port", "/dev/ttyUSB0", "--baud", "19200", "--timeout",
                                               "500",    "--trace",      "input",  "all"}
                                << true << "input|/dev/ttyUSB0|19200|500|0|1|all|0||";
    // The value of --loopback is optional: --report behind it has to be read as the next option,
    // not as a wiring.
    QTest::newRow("test options") << QStringList{"test", "--loopback", "--report", "r.csv"} << true
                                  << "test||9600|0|0|0||1|r.csv|";
    QTest::newRow("scan ports") << QStringList{"scan", "--ports", "1-3"} << true << "scan||9600|0|0|0||0||1-3";
    QTest::newRow("no command") << QStringList{"--json"} << false << "";
    QTest::newRow("unknown option") << QStringList{"--fast", "ports"} << false << "";
    QTest::newRow("missing value") << QStringList{"ports", "--port"} << false << "";
    QTest::newRow("port name") << QStringList{"--port", "USB0", "ports"} << false << "";
    QTest::newRow("baud 0") << QStringList{"--baud", "0", "ports"} << false << "";
    QTest::newRow("timeout text") << QStringList{"--timeout", "soon", "ports"} << false << "";
    // The command comes after the option here, so whether the two fit can be decided only once the
    // command is known.
    QTest::newRow("--ports outside scan") << QStringList{"--ports", "1", "ports"} << false << "";
    QTest::newRow("--loopback outside test") << QStringList{"relays", "on", "--loopback"} << false << "";
    // A wiring after --loopback is its value, never an argument of the command.
    QTest::newRow("test wiring") << QStringList{"test", "--loopback", "1:1,5:3", "--report", "r.json"} << true
                                 << "test||9600|0|0|0||1|r.json|";
    // A pair is relay:input, and 6:4 is the last relay with the last input. The summary shows only
    // that loopback is on, not the pairs.
    QTest::newRow("test wiring with =") << QStringList{"test", "--loopback=6:4"} << true << "test||9600|0|0|0||1||";
    QTest::newRow("relay 7 wired") << QStringList{"test", "--loopback", "7:1"} << false << "";
    // Relays 1 and 2 would both lead to input 1, so the input could not be said to follow one of
    // them.
    QTest::newRow("input wired twice") << QStringList{"test", "--loopback=1:1,2:1"} << false << "";
    QTest::newRow("line") << QStringList{"line", "--plan", "p.csv", "--loopback", "--port", "COM2"} << true
                          << "line|COM2|9600|0|0|0||1||";
    QTest::newRow("line without a plan") << QStringList{"line", "--port", "COM2"} << false << "";
    QTest::newRow("line --json") << QStringList{"line", "--plan", "p.csv", "--json"} << false << "";
    QTest::newRow("--plan outside line") << QStringList{"test", "--plan", "p.csv"} << false << "";
    QTest::newRow("--operator outside test and line") << QStringList{"relays", "get", "--operator", "x"} << false << "";
}

// A refused row ends at the check of the error text, which is why such rows carry an empty
// summary.
void TestPortsInfo::args() {
    QFETCH(QStringList, args);
    QFETCH(bool, ok);
    QFETCH(QString, summary);
    std::vector<std::string> a;
    for (const auto& s : args) a.push_back(s.toStdString());
    ctl::Options o;
    std::string error;
    QCOMPARE(ctl::ParseArgs(a, o, error), ok);
    if (!ok) {
        QVERIFY(!error.empty());
        return;
    }
    QStringList rest;
    for (const auto& s : o.args) rest << QString::fromStdString(s);
    // The order has to match the one noted at the summary column. The flags come out as 0 or 1,
    // and the command's arguments are joined by a blank into one field.
    const QString got = QStringList{QString::fromStdString(o.command),
                                    QString::fromStdString(o.port),
                                    QString::number(o.baud),
                                    QString::number(o.timeoutMs),
                                    QString::number(o.json),
                                    QString::number(o.trace),
                                    rest.join(' '),
                                    QString::number(o.loopback),
                                    QString::fromStdString(o.reportFile),
                                    QString::fromStdString(o.portsList)}
                            .join('|');
    QCOMPARE(got, summary);
}

// Gives a main() with a QCoreApplication, so no display is needed. The .moc include has to stay,
// because a class with Q_OBJECT is defined in this source file itself.
QTEST_GUILESS_MAIN(TestPortsInfo)
#include "test_portsinfo.moc"
