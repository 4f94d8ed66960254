// Following the module to its new station: after an address write at a
// non-zero station nothing goes out until its answer came, and an answer that
// never came leaves the station unknown, never the old one.
#include "CommandSet.h"
#include "StationFollower.h"

#include <QtTest>

class TestStationFollower : public QObject {
    Q_OBJECT
private slots:
    void addressWrite_data();
    void addressWrite();
    void choosingAgainEnds();
};

void TestStationFollower::addressWrite_data() {
    QTest::addColumn<int>("station");
    QTest::addColumn<int>("address");
    QTest::addColumn<bool>("confirmed");
    QTest::addColumn<int>("after");       // the station afterwards
    QTest::addColumn<bool>("refusing");   // no command goes out afterwards
    QTest::addColumn<bool>("logged");
    QTest::newRow("confirmed: followed") << 5 << 9 << true << 9 << false << true;
    QTest::newRow("unanswered: unknown") << 5 << 9 << false << 5 << true << true;
    QTest::newRow("confirmed above 247: unknown") << 5 << 300 << true << 5 << true << true;
    QTest::newRow("station 0: nothing to follow") << 0 << 9 << true << 0 << false << false;
    QTest::newRow("station 0, unanswered") << 0 << 9 << false << 0 << false << false;
}

void TestStationFollower::addressWrite() {
    QFETCH(int, station);
    QFETCH(int, address);
    QFETCH(bool, confirmed);
    StationFollower f;
    f.choose(station);
    const ByteArray write = CommandSet::FrameForStation(CommandSet::SetStationAddressText(address), station);
    f.sent(write);
    QCOMPARE(f.refusal().isEmpty(), station == 0);   // nothing goes out behind the write
    const ByteArray read =
        CommandSet::FrameForStation(CommandSet::Entry(CommandSet::Command::ReadRelay1).requestText, station);
    QVERIFY(f.ended(read, true).isEmpty());   // another exchange does not end the wait
    const QString line = f.ended(write, confirmed);
    QTEST(!line.isEmpty(), "logged");
    QTEST(f.station(), "after");
    QTEST(!f.refusal().isEmpty(), "refusing");
}

void TestStationFollower::choosingAgainEnds() {
    StationFollower f;
    f.choose(5);
    const ByteArray write = CommandSet::FrameForStation(CommandSet::SetStationAddressText(9), 5);
    f.sent(write);
    f.ended(write, false);
    QVERIFY(!f.refusal().isEmpty());
    f.choose(9);
    QVERIFY(f.refusal().isEmpty());
    QCOMPARE(f.station(), 9);
}

QTEST_MAIN(TestStationFollower)
#include "test_stationfollower.moc"
