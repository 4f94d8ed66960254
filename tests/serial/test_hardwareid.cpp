// Windows' device ids of serial ports, read into bus, USB ids and serial
// number, on the forms real adapters and ports give; and the words a port
// gets from them.
#include "HardwareId.h"
#include "SystemPorts.h"

#include <QTest>

// Feeds device id strings in the forms Windows gives them to the parser, and checks the fields it
// takes out, the words made from them for a port, and the port number read from a COM name. Each
// of the three checks is a pair of slots: the _data slot lists inputs with the expected result,
// and its partner converts the strings to std::string, makes the call and compares. The words
// check runs the parser first, so a fault in reading ids can show up there too. No slot touches a
// real device or keeps state between rows.
class TestHardwareId : public QObject {
    Q_OBJECT
private slots:
    void parse_data() {
        QTest::addColumn<QString>("hardwareId");
        QTest::addColumn<QString>("instanceId");
        QTest::addColumn<QString>("bus");
        QTest::addColumn<QString>("vendor");
        QTest::addColumn<QString>("product");
        QTest::addColumn<QString>("serial");
        // FTDI's driver puts the serial number after the second plus sign and adds a channel
        // letter, which is cut off: A50285BIA gives A50285BI.
        QTest::newRow("FTDI FT232R, FTDI's driver: serial number and channel letter")
            << "FTDIBUS\\COMPORT&VID_0403&PID_6001" << "FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000" << "FTDIBUS"
            << "0403" << "6001" << "A50285BI";
        // Channel B loses its letter in the same way, so the serial number names the chip and not
        // one of its channels.
        QTest::newRow("FTDI FT2232H, channel B")
            << "FTDIBUS\\COMPORT&VID_0403&PID_6010" << "FTDIBUS\\VID_0403+PID_6010+FT4ZQ8XYB\\0000" << "FTDIBUS"
            << "0403" << "6010" << "FT4ZQ8XY";
        // An instance part with ampersands, such as 5&2A2F7B0E&0&3, is made by Windows from the
        // place of the plug, so it must not pass for a serial number. The ids come out in lower
        // case: 1A86 becomes 1a86.
        QTest::newRow("CH340: no serial number, an instance made up by Windows")
            << "USB\\VID_1A86&PID_7523&REV_0264" << "USB\\VID_1A86&PID_7523\\5&2A2F7B0E&0&3" << "USB" << "1a86"
            << "7523" << "";
        // The serial number is text: 0001 keeps its leading zeros.
        QTest::newRow("CP2102: serial number 0001")
            << "USB\\VID_10C4&PID_EA60&REV_0100" << "USB\\VID_10C4&PID_EA60\\0001" << "USB" << "10c4" << "ea60"
            << "0001";
        QTest::newRow("PL2303: no serial number")
            << "USB\\VID_067B&PID_2303&REV_0300" << "USB\\VID_067B&PID_2303\\6&1B2C3D4E&0&2" << "USB" << "067b"
            << "2303" << "";
        QTest::newRow("CDC ACM (Arduino Uno): serial number")
            << "USB\\VID_2341&PID_0043&REV_0001" << "USB\\VID_2341&PID_0043\\85736323838351E0D1A1" << "USB"
            << "2341" << "0043" << "85736323838351E0D1A1";
        QTest::newRow("CDC ACM, interface of a composite device: no serial number")
            << "USB\\VID_2341&PID_8036&REV_0100&MI_00" << "USB\\VID_2341&PID_8036&MI_00\\6&3A5B7C9D&0&0000" << "USB"
            << "2341" << "8036" << "";
        // Case is settled field by field: the bus goes to upper case, the ids to lower case, and
        // the serial number stays as it was written.
        QTest::newRow("lower case") << "usb\\vid_1a86&pid_7523" << "usb\\vid_1a86&pid_7523\\abc123" << "USB" << "1a86"
                                    << "7523" << "abc123";
        // The instance part 1 has no ampersand, yet it is no serial number here, because the
        // device has no USB ids.
        QTest::newRow("built-in port: no USB") << "ACPI\\PNP0501" << "ACPI\\PNP0501\\1" << "ACPI" << "" << "" << "";
        QTest::newRow("Bluetooth serial port: its vendor is Bluetooth's, not USB's")
            << "BTHENUM\\{00001101-0000-1000-8000-00805F9B34FB}_VID&000205AC_PID&030D"
            << "BTHENUM\\{00001101-0000-1000-8000-00805F9B34FB}_LOCALMFG&0002\\7&2F8C1A3B&0&001A7DDA7113_C00000000"
            << "BTHENUM" << "" << "" << "";
        // The hardware id decides the ids. The instance names 0403:6001 instead of 10C4:EA60, so
        // its 0001 belongs to something else and is dropped.
        QTest::newRow("instance of another device lends no serial number")
            << "USB\\VID_10C4&PID_EA60" << "USB\\VID_0403&PID_6001\\0001" << "USB" << "10c4" << "ea60" << "";
        QTest::newRow("no hardware id: the instance alone")
            << "" << "USB\\VID_10C4&PID_EA60\\0001" << "USB" << "10c4" << "ea60" << "0001";
        // An id needs exactly four hex digits. When the vendor is refused the product goes with
        // it, although PID_7523 is well formed, so half a pair is never reported.
        QTest::newRow("vendor id too short") << "USB\\VID_1A8&PID_7523" << "" << "USB" << "" << "" << "";
        QTest::newRow("vendor id not hex") << "USB\\VID_ZZZZ&PID_7523" << "" << "USB" << "" << "" << "";
        QTest::newRow("vendor id too long") << "USB\\VID_1A865&PID_7523" << "" << "USB" << "" << "" << "";
        QTest::newRow("VID_ inside a word is no vendor id") << "USB\\XVID_1A86&PID_7523" << "" << "USB" << "" << ""
                                                            << "";
        QTest::newRow("empty") << "" << "" << "" << "" << "" << "";
        // Without a backslash there is no bus name, but the ids are still found.
        QTest::newRow("no bus") << "VID_1A86&PID_7523" << "" << "" << "1a86" << "7523" << "";
        QTest::newRow("FTDI instance cut short") << "FTDIBUS\\COMPORT&VID_0403&PID_6001"
                                                 << "FTDIBUS\\VID_0403+PID_6001" << "FTDIBUS" << "0403" << "6001"
                                                 << "";
    }
    void parse() {
        QFETCH(QString, hardwareId);
        QFETCH(QString, instanceId);
        const DeviceIds d = ParseDeviceIds(hardwareId.toStdString(), instanceId.toStdString());
        // QTEST fetches the expected value from the named column of the current row and compares
        // it with the result.
        QTEST(QString::fromStdString(d.bus), "bus");
        QTEST(QString::fromStdString(d.vendorId), "vendor");
        QTEST(QString::fromStdString(d.productId), "product");
        QTEST(QString::fromStdString(d.serial), "serial");
        QFETCH(QString, vendor);
        // usb() must be true exactly when a vendor id was found, so it is false for the built-in,
        // Bluetooth and malformed rows.
        QCOMPARE(d.usb(), !vendor.isEmpty());
    }

    void words_data() {
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("friendly");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("hardwareId");
        QTest::addColumn<QString>("words");
        // The port's own "(COM3)" is taken off the friendly name, since the number is 3, and the
        // ids are added in upper case although the parser stores them in lower case.
        QTest::newRow("CH340") << 3 << "USB-SERIAL CH340 (COM3)" << "USB-SERIAL CH340"
                               << "USB\\VID_1A86&PID_7523&REV_0264" << "USB-SERIAL CH340 (1A86:7523)";
        QTest::newRow("COM12") << 12 << "USB Serial Port (COM12)" << "" << "FTDIBUS\\COMPORT&VID_0403&PID_6001"
                               << "USB Serial Port (0403:6001)";
        // Only the port's own number is removed. This port is 4, so the "(COM3)" in its name stays
        // in the words.
        QTest::newRow("another number in the name stays")
            << 4 << "USB Serial Port (COM3)" << "" << "USB\\VID_10C4&PID_EA60" << "USB Serial Port (COM3) (10C4:EA60)";
        QTest::newRow("no friendly name: the description") << 5 << "" << "Prolific USB-to-Serial Comm Port"
                                                           << "USB\\VID_067B&PID_2303"
                                                           << "Prolific USB-to-Serial Comm Port (067B:2303)";
        // With neither name known, the bus takes the place of the name and the ids follow without
        // brackets.
        QTest::newRow("no names: the ids") << 6 << "" << "" << "USB\\VID_067B&PID_2303" << "USB 067B:2303";
        QTest::newRow("built-in") << 1 << "Communications Port (COM1)" << "" << "ACPI\\PNP0501"
                                  << "Communications Port";
        QTest::newRow("nothing known") << 7 << "" << "" << "" << "";
    }
    void words() {
        QFETCH(int, number);
        QFETCH(QString, friendly);
        QFETCH(QString, description);
        QFETCH(QString, hardwareId);
        SystemPort p;
        p.number = number;
        p.friendlyName = friendly.toStdString();
        p.description = description.toStdString();
        p.hardwareId = hardwareId.toStdString();
        // The instance id is left empty, so these rows depend on the hardware id alone.
        p.ids = ParseDeviceIds(p.hardwareId, std::string());
        QTEST(QString::fromStdString(DescribeSystemPort(p)), "words");
    }

    // Zero means that the name is no port from 1 to 100, whatever the reason.
    void comPortNumber_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("number");
        QTest::newRow("COM1") << "COM1" << 1;
        QTest::newRow("COM100") << "COM100" << 100;
        QTest::newRow("lower case") << "com7" << 7;
        QTest::newRow("COM101") << "COM101" << 0;
        QTest::newRow("COM0") << "COM0" << 0;
        // Were COM03 accepted, two different names would give port 3.
        QTest::newRow("leading zero") << "COM03" << 0;
        QTest::newRow("LPT1") << "LPT1" << 0;
        QTest::newRow("COM") << "COM" << 0;
        QTest::newRow("trailing text") << "COM3x" << 0;
        QTest::newRow("empty") << "" << 0;
    }
    void comPortNumber() {
        QFETCH(QString, name);
        QTEST(ComPortNumber(name.toStdString()), "number");
    }
};

QTEST_GUILESS_MAIN(TestHardwareId)
#include "test_hardwareid.moc"
