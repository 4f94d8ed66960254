// The port list on its own widget over an in-memory port layer whose devices
// a test names: the entries and their numbers, the stored position, the
// tooltip, a search's result and the selection across a refill.
#include "FakePortLayer.h"
#include "PortList.h"
#include "PortPicker.h"
#include "UiText.h"

#include <QtTest>

#include <map>

namespace {

// Ports whose devices the test names (and renames, as a replugged adapter does).
class NamedPorts : public FakePortLayer {
public:
    std::map<int, std::string> devices;

protected:
    std::string doDeviceName(int port) const override {
        const auto it = devices.find(port);
        return it == devices.end() ? std::string() : it->second;
    }
};

struct Picker {
    NamedPorts io;
    PortList list;
    PortPicker picker{list, io};
    QStringList texts() const {
        QStringList out;
        for (int i = 0; i < list.count(); ++i) out << list.itemText(i);
        return out;
    }
};

}   // namespace

class TestPortPicker : public QObject {
    Q_OBJECT
private slots:
    void entriesCarryTheirNumber();
    void restore_data();
    void restore();
    void tooltipSaysWhatThePortIs();
    void searchResult();
    void keepsTheSelectedDevice_data();
    void keepsTheSelectedDevice();
    void otherEntriesAreNoComPort();
    void endpointsFollowTheComPorts();
};

void TestPortPicker::entriesCarryTheirNumber() {
    Picker p;
    p.picker.setPorts({1, 3, 12, 100});
    QCOMPARE(p.texts(), (QStringList{"COM1", "COM3", "COM12", "COM100"}));
    QCOMPARE(p.list.itemData(2).toInt(), 12);
    QCOMPARE(p.list.currentIndex(), -1);
    QVERIFY(!p.picker.currentPort());
    p.list.setCurrentIndex(3);
    QCOMPARE(p.picker.currentPort(), std::optional<int>(100));
    QCOMPARE(p.picker.currentIndex(), 3);
    p.picker.setPorts({});
    QCOMPARE(p.list.count(), 0);
    QVERIFY(!p.picker.currentPort());
}

void TestPortPicker::restore_data() {
    QTest::addColumn<qlonglong>("position");
    QTest::addColumn<int>("selected");
    QTest::newRow("first") << 0LL << 0;
    QTest::newRow("last") << 2LL << 2;
    QTest::newRow("one past the end") << 3LL << -1;
    QTest::newRow("negative") << -1LL << -1;
    QTest::newRow("huge") << 4294967296LL << -1;
}

void TestPortPicker::restore() {
    QFETCH(qlonglong, position);
    QFETCH(int, selected);
    Picker p;
    p.picker.setPorts({1, 3, 4});
    p.picker.restore(position);
    QCOMPARE(p.list.currentIndex(), selected);
}

void TestPortPicker::tooltipSaysWhatThePortIs() {
    Picker p;
    p.io.devices = {{1, "/dev/ttyUSB0"}};
    p.picker.setPorts({1, 2});
    QCOMPARE(p.list.toolTip(), QString());
    p.list.setCurrentIndex(0);
    QCOMPARE(p.list.toolTip(), u("COM1 → /dev/ttyUSB0"));
    p.list.setCurrentIndex(1);   // nothing known about it: its name
    QCOMPARE(p.list.toolTip(), QStringLiteral("COM2"));
    p.list.setCurrentIndex(-1);
    QCOMPARE(p.list.toolTip(), QString());
}

void TestPortPicker::searchResult() {
    Picker p;
    p.picker.setPorts({1, 10});
    p.list.setCurrentIndex(0);
    QVERIFY(p.picker.select(10));
    QCOMPARE(p.list.currentText(), QStringLiteral("COM10"));
    QVERIFY(!p.picker.select(3));   // COM3: not listed, the selection stays
    QCOMPARE(p.list.currentText(), QStringLiteral("COM10"));
}

// The ports are listed again before the list opens: the selection follows
// the device it was made on, whatever number the device has now.
void TestPortPicker::keepsTheSelectedDevice_data() {
    QTest::addColumn<QStringList>("before");   // device of COM1, COM2, ... ("" for none)
    QTest::addColumn<int>("selected");         // index selected before
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<int>("kept");   // index selected after
    QTest::newRow("device moved to COM1")
        << QStringList{"/dev/a", "/dev/b"} << 1 << QStringList{"/dev/b", "/dev/a"} << 0;
    QTest::newRow("same place") << QStringList{"/dev/a", "/dev/b"} << 1 << QStringList{"/dev/a", "/dev/b", "/dev/c"}
                                << 1;
    QTest::newRow("device gone") << QStringList{"/dev/a", "/dev/b"} << 1 << QStringList{"/dev/a", "/dev/c"} << -1;
    QTest::newRow("no device known: by number") << QStringList{"", ""} << 1 << QStringList{"", "", ""} << 1;
    QTest::newRow("nothing selected") << QStringList{"/dev/a"} << -1 << QStringList{"/dev/a"} << -1;
}

void TestPortPicker::keepsTheSelectedDevice() {
    QFETCH(QStringList, before);
    QFETCH(int, selected);
    QFETCH(QStringList, after);
    QFETCH(int, kept);
    auto ports = [](const QStringList& devices, NamedPorts& io) {
        std::vector<int> numbers;
        io.devices.clear();
        for (int i = 0; i < devices.size(); ++i) {
            numbers.push_back(i + 1);
            if (!devices[i].isEmpty()) io.devices[i + 1] = devices[i].toStdString();
        }
        return numbers;
    };
    Picker p;
    p.picker.setPorts(ports(before, p.io));
    p.list.setCurrentIndex(selected);
    p.picker.setPorts(ports(after, p.io));   // the port table changed, then the ports are listed again
    QCOMPARE(p.list.currentIndex(), kept);
    QCOMPARE(p.list.count(), after.size());
}

// An entry of another kind (a network endpoint, say) is no COM port: opening
// it is not the COM ports' business.
void TestPortPicker::otherEntriesAreNoComPort() {
    Picker p;
    p.picker.setPorts({1});
    p.list.addItem(QStringLiteral("tcp://192.0.2.7:502"), QStringLiteral("tcp://192.0.2.7:502"));
    p.list.setCurrentIndex(1);
    QVERIFY(!p.picker.currentPort());
    QVERIFY(!p.picker.select(502));
}

// Endpoints come after the COM ports, the selected one stays selected when
// the COM ports change, and its tooltip names its kind.
void TestPortPicker::endpointsFollowTheComPorts() {
    Picker p;
    p.picker.setPorts({1, 3});
    p.picker.setEndpoints({u("modbus-tcp://gw:502"), u("tcp://192.0.2.7:4001")});
    QCOMPARE(p.texts(), (QStringList{u("COM1"), u("COM3"), u("modbus-tcp://gw:502"), u("tcp://192.0.2.7:4001")}));
    QVERIFY(p.picker.selectEndpoint(u("tcp://192.0.2.7:4001")));
    QCOMPARE(p.picker.currentEndpoint(), u("tcp://192.0.2.7:4001"));
    QVERIFY(!p.picker.currentPort());
    QVERIFY(p.list.toolTip().contains(u("tcp://192.0.2.7:4001")));
    p.picker.setPorts({2});   // an adapter unplugged, another plugged in
    QCOMPARE(p.texts(), (QStringList{u("COM2"), u("modbus-tcp://gw:502"), u("tcp://192.0.2.7:4001")}));
    QCOMPARE(p.picker.currentEndpoint(), u("tcp://192.0.2.7:4001"));
    QVERIFY(!p.picker.selectEndpoint(u("tcp://other:1")));
    QVERIFY(p.picker.select(2));
    QVERIFY(p.picker.currentEndpoint().isEmpty());
    QCOMPARE(p.picker.currentPort().value_or(0), 2);
}

QTEST_MAIN(TestPortPicker)
#include "test_portpicker.moc"
