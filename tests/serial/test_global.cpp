// The line-setting tables and the baud lookup.
#include "Global.h"
#include "FakeClock.h"
#include "FakePortLayer.h"
#include "cComm.h"

#include <QtTest>
#include <atomic>
#include <thread>
#include <vector>

// Holds Global's static line-setting tables and its two baud lookups to literal values and to the
// port layer's own rate table. QtTest runs the private slots in the order they are declared, in
// one process, and they all share Global's static state. So the order counts: the first slot needs
// TablesReady to be still false, and initMarksReady leaves it true for the port-object and thread
// slots after it. The lookups at the end are driven by data: a _data slot lays out rows, and the
// slot of the same name runs once for each row.
class TestGlobal : public QObject {
    Q_OBJECT
private slots:
    // Runs first: nothing has called InitCommTables yet.
    void tablesFilledBeforeInit();
    void tablesHoldTheCodes();
    void initMarksReady();
    void portObjectsLeaveTablesAsTheyAre();
    void threadsReadAtOnce();
    void getBaudCode_data();
    void getBaudCode();
    void getBaudRateOfCode_data();
    void getBaudRateOfCode();
};

// The values must come from static initialisation, since the flag is still false here. Checking
// the flag again at the end catches a lookup that would call InitCommTables on its own.
void TestGlobal::tablesFilledBeforeInit() {
    QVERIFY(!Global::TablesReady);
    QCOMPARE(QByteArray(Global::arrBaudText[12]), QByteArray("9600"));
    QCOMPARE(Global::GetBaudCode(9600), 12);
    QCOMPARE(Global::GetBaudRateOfCode(19), 921600);
    QVERIFY(!Global::TablesReady);   // a lookup needs no start-up step
}

void TestGlobal::tablesHoldTheCodes() {
    const char* baud[20] = {"50",   "75",   "110",  "134",   "150",   "300",   "600",    "1200",   "1800",   "2400",
                            "4800", "7200", "9600", "19200", "38400", "57600", "115200", "230400", "460800", "921600"};
    for (int i = 0; i < 20; ++i) {
        QCOMPARE(QByteArray(Global::arrBaudText[i]), QByteArray(baud[i]));
        // A baud code is simply its position, 0 to 19, so text, code and kSioBaudRates must stay
        // in the same order.
        QCOMPARE(int(Global::arrBaudCode[i]), i);
        // Text i names the port layer's own rate of code i.
        QCOMPARE(QByteArray(Global::arrBaudText[i]), QByteArray::number(kSioBaudRates[i]));
    }
    const char* parity[5] = {"None", "Even", "Odd", "Mark", "Space"};
    // These codes do not rise with the position: Even is 24 and Odd is 8. Parity uses the bits
    // from 8 up, stop bits the 4 and data bits the low two, so the parts can be joined with OR:
    // Even, 7 bits, 2 stop bits is 24 | 2 | 4 = 30.
    const int parityCode[5] = {0, 24, 8, 40, 56};
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(QByteArray(Global::arrParityText[i]), QByteArray(parity[i]));
        QCOMPARE(int(Global::arrParityCode[i]), parityCode[i]);
    }
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(QByteArray(Global::arrDataBitsText[i]), QByteArray::number(5 + i));
        QCOMPARE(int(Global::arrDataBitsCode[i]), i);
    }
    QCOMPARE(QByteArray(Global::arrStopBitsText[0]), QByteArray("1"));
    QCOMPARE(QByteArray(Global::arrStopBitsText[1]), QByteArray("2"));
    QCOMPARE(int(Global::arrStopBitsCode[0]), 0);
    QCOMPARE(int(Global::arrStopBitsCode[1]), 4);
    // 8N1 is mode word 3.
    QCOMPARE(Global::arrParityCode[0] | Global::arrDataBitsCode[3] | Global::arrStopBitsCode[0], 3);
    QCOMPARE(kSioMode8N1, 3);
    // Every mode word the tables can make is one the port layer takes.
    for (auto p : Global::arrParityCode)
        for (auto d : Global::arrDataBitsCode)
            for (auto st : Global::arrStopBitsCode) QVERIFY(SioModeValid(p | d | st));
}

void TestGlobal::initMarksReady() {
    Global::InitCommTables();
    QVERIFY(Global::TablesReady);
    // A second call must change nothing, because more than one port object may make it.
    Global::InitCommTables();
    QVERIFY(Global::TablesReady);
    QCOMPARE(Global::GetBaudCode(115200), 16);
}

void TestGlobal::portObjectsLeaveTablesAsTheyAre() {
    // The address is kept before any port object exists, so a table rebuilt or moved by a
    // constructor or destructor shows up below.
    const char* const* texts = Global::arrParityText.data();
    FakeClock clock;
    FakePortLayer io;
    cComm first(io, clock);
    {
        // This one is destroyed at the end of the block while the first still lives; its end must
        // not take the shared tables away.
        cComm second(io, clock);
        QVERIFY(Global::TablesReady);
    }
    QCOMPARE(Global::arrParityText.data(), texts);
    QCOMPARE(QByteArray(Global::arrParityText[0]), QByteArray("None"));
}

void TestGlobal::threadsReadAtOnce() {
    // Several port objects' threads start together: each may mark the tables
    // ready and look rates up while the others do.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // The threads only count mismatches in the atomic; the comparison that can fail the test
        // is made on the main thread.
        threads.emplace_back([&wrong] {
            for (int round = 0; round < 200; ++round) {
                Global::InitCommTables();
                for (int i = 0; i < kSioBaudRateCount; ++i)
                    if (Global::GetBaudCode(kSioBaudRates[i]) != i || !Global::TablesReady) ++wrong;
            }
        });
    }
    // All threads must be joined before the count is read, and before the vector goes: destroying
    // a joinable std::thread ends the program.
    for (auto& t : threads) t.join();
    QCOMPARE(wrong.load(), 0);
}

void TestGlobal::getBaudCode_data() {
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("code");
    QTest::newRow("50") << 50 << 0;
    QTest::newRow("75") << 75 << 1;
    QTest::newRow("300") << 300 << 5;
    QTest::newRow("9600") << 9600 << 12;
    QTest::newRow("19200") << 19200 << 13;
    QTest::newRow("115200") << 115200 << 16;
    QTest::newRow("921600") << 921600 << 19;
    // An unknown rate gives -1 and not 0, because 0 is the valid code of 50 baud.
    QTest::newRow("0") << 0 << -1;
    QTest::newRow("negative") << -9600 << -1;
    QTest::newRow("56000") << 56000 << -1;
    QTest::newRow("43000") << 43000 << -1;
    QTest::newRow("9601 (exact match only)") << 9601 << -1;
    QTest::newRow("9599") << 9599 << -1;
    QTest::newRow("1843200") << 1843200 << -1;
}

void TestGlobal::getBaudCode() {
    QFETCH(int, rate);
    QFETCH(int, code);
    QCOMPARE(Global::GetBaudCode(rate), code);
}

void TestGlobal::getBaudRateOfCode_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("rate");
    QTest::newRow("0") << 0 << 50;
    QTest::newRow("5") << 5 << 300;
    QTest::newRow("12") << 12 << 9600;
    QTest::newRow("19") << 19 << 921600;
    // The codes just outside 0 to 19 give 0, which is no rate in the table.
    QTest::newRow("-1") << -1 << 0;
    QTest::newRow("20") << 20 << 0;
}

void TestGlobal::getBaudRateOfCode() {
    QFETCH(int, code);
    QFETCH(int, rate);
    QCOMPARE(Global::GetBaudRateOfCode(code), rate);
    // Every rate of the table goes round through its code.
    for (int i = 0; i < 20; ++i) QCOMPARE(Global::GetBaudCode(Global::GetBaudRateOfCode(i)), i);
}

QTEST_GUILESS_MAIN(TestGlobal)
#include "test_global.moc"
