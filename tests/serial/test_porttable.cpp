// The COM-number table: TQ38_PORTS parsing, device discovery order, deviceName,
// and the plain-words texts of the error codes.
#include "PortLayer.h"
#include "PortTable.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

using Strings = std::vector<std::string>;
// Registers the list type with Qt's meta-type system. The macro has to stand outside every
// namespace, so it comes before the anonymous one.
Q_DECLARE_METATYPE(Strings)

namespace {
// Turns a table cell into the list of entries it stands for. Empty parts are kept, so
// "/dev/a,,/dev/c" gives three entries with the middle one empty.
Strings split(const QString& s) {
    Strings out;
    // QString::split on an empty string returns one empty part, not none. Without this return, "no
    // ports" would be compared as a single port with no device.
    if (s.isEmpty()) return out;
    for (const QString& part : s.split(',')) out.push_back(part.toStdString());
    return out;
}
}   // namespace

// Qt Test runs the private slots by itself. A slot ending in _data fills the rows for the slot of
// the same name, which then runs once per row; the others run once.
class TestPortTable : public QObject {
    Q_OBJECT
private slots:
    void portsVariable_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expected");   // entries joined by ','; "" = none
        QTest::newRow("empty value: no ports") << ""
                                               << "";
        QTest::newRow("one device") << "/dev/ttyUSB0"
                                    << "/dev/ttyUSB0";
        QTest::newRow("empty middle entry") << "/dev/a::/dev/c"
                                            << "/dev/a,,/dev/c";
        QTest::newRow("leading empty entry") << ":/dev/b"
                                             << ",/dev/b";
        QTest::newRow("trailing colon") << "/dev/a:"
                                        << "/dev/a,";
        QTest::newRow("only colons") << "::"
                                     << ",,";
    }
    void portsVariable() {
        QFETCH(QString, value);
        QFETCH(QString, expected);
        const PortTable t = PortTable::fromPortsVariable(value.toStdString());
        const Strings want = split(expected);   // ",," gives three empty entries
        QCOMPARE(t.entries(), want);
        // Empty entries count too, since each one uses up a port number: "::" must give 3, not 0.
        QCOMPARE(t.count(), static_cast<int>(want.size()));
    }

    void portsVariableCutAt100() {
        std::string value;
        // Puts the colon before every entry but the first, because a trailing colon would add an
        // empty entry of its own.
        for (int i = 1; i <= 130; ++i) value += (i > 1 ? ":" : "") + std::string("/dev/p") + std::to_string(i);
        const PortTable t = PortTable::fromPortsVariable(value);
        QCOMPARE(t.count(), 100);
        QCOMPARE(t.deviceName(1), std::string("/dev/p1"));
        QCOMPARE(t.deviceName(100), std::string("/dev/p100"));
        // /dev/p101 was in the variable but lies behind the cut, so its number answers like one
        // that was never given.
        QCOMPARE(t.deviceName(101), std::string());
        // The constructor keeps the same bound.
        QCOMPARE(PortTable(Strings(150, "/dev/x")).count(), kSioMaxPort);
    }

    void deviceName_data() {
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("device");
        QTest::newRow("COM1") << 1 << "/dev/ttyUSB0";
        // The gap keeps its number, which is why /dev/ttyS0 stays COM3 and does not move up to
        // COM2.
        QTest::newRow("empty entry") << 2 << "";
        QTest::newRow("COM3") << 3 << "/dev/ttyS0";
        QTest::newRow("past the end") << 4 << "";
        QTest::newRow("zero") << 0 << "";
        QTest::newRow("negative") << -5 << "";
        QTest::newRow("above 100") << 101 << "";
        QTest::newRow("huge") << 2147483647 << "";
        // Written as a subtraction because 2147483648 does not fit an int, so its negation would
        // have a wider type than the int column accepts.
        QTest::newRow("most negative") << (-2147483647 - 1) << "";
    }
    void deviceName() {
        QFETCH(int, port);
        QFETCH(QString, device);
        const PortTable t = PortTable::fromPortsVariable("/dev/ttyUSB0::/dev/ttyS0");
        QCOMPARE(QString::fromStdString(t.deviceName(port)), device);
    }

    void listingOrder_data() {
        QTest::addColumn<QString>("names");      // directory entries, ',' separated
        QTest::addColumn<QString>("expected");   // table, ',' separated
        QTest::newRow("families in order") << "ttyS0,rfcomm0,ttyACM0,ttyAMA0,ttyUSB0"
                                           << "/dev/ttyUSB0,/dev/ttyACM0,/dev/ttyS0,/dev/ttyAMA0,/dev/rfcomm0";
        // Sorted as text, ttyUSB10 would come before ttyUSB2 and ttyS11 before ttyS3; the number
        // behind the prefix has to be compared as a number.
        QTest::newRow("numeric, not text order") << "ttyUSB10,ttyUSB2,ttyUSB1,ttyS11,ttyS3"
                                                 << "/dev/ttyUSB1,/dev/ttyUSB2,/dev/ttyUSB10,/dev/ttyS3,/dev/ttyS11";
        // A name counts only when a known prefix is followed by digits alone. ttyUSB has no
        // number, ttyUSBx has a letter, and ttySAC0 begins with ttyS but goes on with "AC0".
        QTest::newRow("other devices ignored")
            << "tty,tty0,tty12,ttyUSB,ttyUSBx,ttySAC0,ttyprintk,null,pts,console,ttyACM1,serial"
            << "/dev/ttyACM1";
        QTest::newRow("nothing") << "null,zero,tty1"
                                 << "";
        QTest::newRow("duplicates once") << "ttyUSB0,ttyUSB0"
                                         << "/dev/ttyUSB0";
    }
    void listingOrder() {
        QFETCH(QString, names);
        QFETCH(QString, expected);
        const PortTable t = PortTable::fromListing(split(names), "/dev");
        QCOMPARE(t.entries(), split(expected));
    }

    void listingCutAt100AndDirectory() {
        Strings names;
        for (int i = 0; i < 120; ++i) names.push_back("ttyS" + std::to_string(i));
        // Added last on purpose. It must still come first in the table, which shows that the 121
        // names are sorted before the cut; 99 places are then left for ttyS0 to ttyS98.
        names.push_back("ttyUSB7");
        // The directory ends in a slash here and has none in the other tests; neither form may
        // give a double or a missing slash.
        const PortTable t = PortTable::fromListing(names, "/tmp/devs/");
        QCOMPARE(t.count(), 100);
        QCOMPARE(t.deviceName(1), std::string("/tmp/devs/ttyUSB7"));
        QCOMPARE(t.deviceName(2), std::string("/tmp/devs/ttyS0"));
        QCOMPARE(t.deviceName(100), std::string("/tmp/devs/ttyS98"));
    }

    void variableWinsOverListing() {
        const Strings listing{"ttyUSB0", "ttyACM0"};
        const PortTable fromVar = PortTable::build(std::string("/dev/x:/dev/y"), listing);
        QCOMPARE(fromVar.entries(), (Strings{"/dev/x", "/dev/y"}));
        // Set but empty: no ports at all, the listing is not used.
        QCOMPARE(PortTable::build(std::string(), listing).count(), 0);
        // nullopt stands for a variable that is not set, and only then does the listing decide.
        const PortTable fromList = PortTable::build(std::nullopt, listing);
        QCOMPARE(fromList.entries(), (Strings{"/dev/ttyUSB0", "/dev/ttyACM0"}));
    }

    void fromSystemReadsVariable() {
        const QByteArray saved = qgetenv("TQ38_PORTS");
        // qgetenv returns an empty array both for an unset and for an empty variable, so this flag
        // is needed to put back the right one of the two.
        const bool had = qEnvironmentVariableIsSet("TQ38_PORTS");
        qputenv("TQ38_PORTS", "/dev/one::/dev/three");
        const PortTable t = PortTable::fromSystem();
        // Restored before the comparison, because a failing QCOMPARE returns from the function and
        // would leave the changed variable to later tests.
        if (had) qputenv("TQ38_PORTS", saved);
        else qunsetenv("TQ38_PORTS");
        QCOMPARE(t.entries(), (Strings{"/dev/one", "", "/dev/three"}));
    }

    void listDirectory() {
        // A directory that can't be read gives an empty list, the same as one with no entries.
        const Strings none = PortTable::listDirectory("/nonexistent-dir-of-tq38");
        QVERIFY(none.empty());
        const Strings dev = PortTable::listDirectory("/dev");
        QVERIFY(std::find(dev.begin(), dev.end(), "null") != dev.end());
        QVERIFY(std::find(dev.begin(), dev.end(), ".") == dev.end());
    }

    void tableFromDirectory() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // These are ordinary files, so the result depends on names alone and the test needs no
        // serial hardware.
        for (const char* name : {"ttyUSB10", "ttyUSB2", "ttyACM0", "ttyS1", "foo", "ttyUSB"}) {
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        const std::string d = dir.path().toStdString();
        // The listing holds bare names, so the directory is passed a second time to build the full
        // paths.
        const PortTable t = PortTable::fromListing(PortTable::listDirectory(d), d);
        QCOMPARE(t.entries(), (Strings{d + "/ttyUSB2", d + "/ttyUSB10", d + "/ttyACM0", d + "/ttyS1"}));
    }

    void errorTexts() {
        std::set<std::string> texts;
        for (int code = SIO_FAIL; code <= SIO_OK; ++code) {
            const char* t = SioErrorText(code);
            QVERIFY(t && *t);
            // The set drops repeats, so two codes sharing a text would make it smaller than the
            // number of codes.
            texts.insert(t);
        }
        QCOMPARE(static_cast<int>(texts.size()), 10);   // each code its own words
        QCOMPARE(std::string(SioErrorText(SIO_ACCESS)), std::string("permission denied"));
        // A code outside the known range must still give a printable text, neither null nor empty.
        QVERIFY(SioErrorText(-1000) && *SioErrorText(-1000));
    }
};

QTEST_GUILESS_MAIN(TestPortTable)
#include "test_porttable.moc"
