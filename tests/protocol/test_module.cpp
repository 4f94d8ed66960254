// The module's facts: the registers each request of the command set names,
// the time frames take on the wire, the write timeout for one frame, and the
// requests built from the registers.
#include "Bytes.h"
#include "CommandSet.h"
#include "FrameCodec.h"
#include "Module.h"

#include <QtTest>

// Checks the fixed facts of the relay module against numbers written out by hand: register
// addresses and masks, transfer times, write timeouts and complete request frames. The register
// test comes first because the request rows use the same constants. Times are derived from a byte
// count and a rate, and a rate of 0 must give a defined result and no division by zero. Built
// requests are compared with frames made by FrameCodec from hex text, so both ways must agree down
// to the CRC.
class TestModule : public QObject {
    Q_OBJECT
private slots:
    void registers();
    void wireTime_data();
    void wireTime();
    void frameWriteTimeout_data();
    void frameWriteTimeout();
    void requests_data();
    void requests();
};

void TestModule::registers() {
    // Written out once here on their own: the module's register map.
    QCOMPARE(int(Module::kRegInputs), 0x0000);
    QCOMPARE(int(Module::kRegStationAddress), 0x0001);
    QCOMPARE(int(Module::kRegRelays), 0x0002);
    QCOMPARE(int(Module::kRegDeviceBaud), 0x0003);
    QCOMPARE(int(Module::kProbeRegisters), 5);
    // Relays and inputs are numbered from 1, so number 1 has the base address itself and input 4
    // is 0x0028 + 3 = 0x002B.
    QCOMPARE(int(Module::InputRegister(1)), 0x0028);
    QCOMPARE(int(Module::InputRegister(4)), 0x002B);
    QCOMPARE(int(Module::RelayRegister(1)), 0x003C);
    QCOMPARE(int(Module::RelayRegister(6)), 0x0041);
    // One bit for each relay or input: six bits give 0x3F and four give 0x0F.
    QCOMPARE(int(Module::kAllRelays), 0x3F);
    QCOMPARE(int(Module::kAllInputs), 0x0F);
    // A register's relay or input, and none beyond the six relays and four inputs.
    QCOMPARE(Module::RelayOf(0x003B), 0);
    // The way back from register to number returns 0 for an address outside the block. This is
    // unambiguous because no relay or input has the number 0. The addresses just below and just
    // above each block are tested to catch a bound that is off by one.
    QCOMPARE(Module::RelayOf(0x003C), 1);
    QCOMPARE(Module::RelayOf(0x0041), 6);
    QCOMPARE(Module::RelayOf(0x0042), 0);
    QCOMPARE(Module::InputOf(0x0027), 0);
    QCOMPARE(Module::InputOf(0x0028), 1);
    QCOMPARE(Module::InputOf(0x002B), 4);
    QCOMPARE(Module::InputOf(0x002C), 0);
}

void TestModule::wireTime_data() {
    QTest::addColumn<int>("bytes");
    QTest::addColumn<int>("rate");
    QTest::addColumn<qlonglong>("ns");
    QTest::addColumn<int>("msUp");
    // 10 bits a byte: start, eight data bits, stop.
    QTest::newRow("8 bytes at 9600") << 8 << 9600 << 8333333LL << 9;
    QTest::newRow("15 bytes at 9600") << 15 << 9600 << 15625000LL << 16;
    QTest::newRow("1 byte at 300") << 1 << 300 << 33333333LL << 34;
    QTest::newRow("16 bytes at 115200") << 16 << 115200 << 1388888LL << 2;
    // 960 bits at 9600 take exactly 100 ms, and rounding up must not turn that into 101.
    QTest::newRow("96 bytes at 9600, whole ms") << 96 << 9600 << 100000000LL << 100;
    QTest::newRow("no bytes") << 0 << 9600 << 0LL << 0;
    // With no rate there is no time to calculate, so both results are 0.
    QTest::newRow("no rate") << 8 << 0 << 0LL << 0;
}

void TestModule::wireTime() {
    QFETCH(int, bytes);
    QFETCH(int, rate);
    QFETCH(qlonglong, ns);
    QFETCH(int, msUp);
    QCOMPARE(Module::WireTimeNs(static_cast<std::size_t>(bytes), rate), ns);
    QCOMPARE(Module::WireTimeMs(static_cast<std::size_t>(bytes), rate), msUp);
    QCOMPARE(Module::WireBits(static_cast<std::size_t>(bytes)), 10LL * bytes);
}

// The expected values follow 512000 / rate, rounded to the nearest millisecond and never below
// 512. At 600 this is 853.3, giving 853; at 300 it is 1706.7, giving 1707. From a rate of 1000
// upwards the lower limit applies, and it also stands in when the rate is 0.
void TestModule::frameWriteTimeout_data() {
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("ms");
    QTest::newRow("115200") << 115200 << 512;
    QTest::newRow("9600") << 9600 << 512;
    QTest::newRow("1000") << 1000 << 512;
    QTest::newRow("600") << 600 << 853;
    QTest::newRow("300") << 300 << 1707;
    QTest::newRow("50") << 50 << 10240;
    // Just under 1000 the quotient is 512.51, so this is where the result first leaves the lower
    // limit.
    QTest::newRow("999") << 999 << 513;
    QTest::newRow("no rate known") << 0 << 512;
}

void TestModule::frameWriteTimeout() {
    QFETCH(int, rate);
    QFETCH(int, ms);
    QCOMPARE(Module::FrameWriteTimeoutMs(rate), ms);
}

void TestModule::requests_data() {
    QTest::addColumn<ByteArray>("built");
    QTest::addColumn<QString>("text");
    QTest::newRow("read relay 1") << Module::ReadRequest(Module::RelayRegister(1), 1) << "00 03 00 3C 00 01";
    // The third argument is the station and becomes the first byte of the frame. The rows that
    // omit it expect station 00.
    QTest::newRow("read all relays of station 7")
        << Module::ReadRequest(Module::kRegRelay1, Module::kRelayCount, 7) << "07 03 00 3C 00 06";
    QTest::newRow("probe") << Module::ReadRequest(Module::kRegInputs, Module::kProbeRegisters) << "00 03 00 00 00 05";
    QTest::newRow("all relays on") << Module::WriteRequest(Module::kRegRelays, Module::kAllRelays)
                                   << "00 06 00 02 00 3F";
    // 300 is 0x012C, a value that needs both data bytes and so shows that the high byte goes
    // first.
    QTest::newRow("station address 300") << Module::WriteRequest(Module::kRegStationAddress, 300)
                                         << "00 06 00 01 01 2C";
}

void TestModule::requests() {
    QFETCH(ByteArray, built);
    QFETCH(QString, text);
    // The text has no CRC. GetFrameForHexString appends it, so the comparison also covers the CRC
    // of the built request.
    QCOMPARE(built, FrameCodec::GetFrameForHexString(text.toStdString()));
}

QTEST_APPLESS_MAIN(TestModule)
#include "test_module.moc"
