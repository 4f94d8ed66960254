// Re-opening a device gone, on simulated time.
#include "FakeClock.h"
#include "PortLayer.h"
#include "Reconnector.h"

#include <QtTest>

class TestReconnector : public QObject {
    Q_OBJECT
private slots:
    void retries_data();
    void retries();
    void beginTwice();
};

// The device is back from backAt on (ms after it went); the operator may
// stop at cancelAt. An attempt once a second until one opens it or the
// operator stops; the gap runs from the going to the attempt that opened it.
void TestReconnector::retries_data() {
    QTest::addColumn<int>("backAt");
    QTest::addColumn<int>("cancelAt");   // -1: never
    QTest::addColumn<int>("attempts");
    QTest::addColumn<int>("gap");   // -1: no reconnection
    QTest::newRow("back before the first attempt") << 300 << -1 << 1 << 1000;
    QTest::newRow("back after 12.4 s") << 12400 << -1 << 13 << 13000;
    QTest::newRow("back exactly at an attempt") << 3000 << -1 << 3 << 3000;
    QTest::newRow("stopped before it is back") << 12400 << 2500 << 2 << -1;
    QTest::newRow("never back") << 1 << 0 << 0 << -1;
}

void TestReconnector::retries() {
    QFETCH(int, backAt);
    QFETCH(int, cancelAt);
    FakeClock clock;
    clock.advance(5000);   // the tick count is not 0 when the device goes
    Reconnector r(clock, clock);
    const std::uint64_t wentAt = clock.now();
    std::vector<std::uint64_t> tried;
    r.setAttempt([&] {
        tried.push_back(clock.now() - wentAt);
        return clock.now() - wentAt >= std::uint64_t(backAt);
    });
    QList<int> began;
    QList<qint64> gaps;
    connect(&r, &Reconnector::offlineBegan, this, [&](int e) { began << e; });
    connect(&r, &Reconnector::reconnected, this, [&](qint64 g) { gaps << g; });
    if (cancelAt == 0)
        r.setAttempt([&] {
            tried.push_back(0);
            return false;
        });
    r.begin(SIO_HANGUP);
    QCOMPARE(began, QList<int>{SIO_HANGUP});
    QVERIFY(r.retrying());
    if (cancelAt == 0) {
        r.cancel();
        clock.advance(5000);
    } else {
        for (int t = 0; t < 30000; t += 10) {
            if (t == cancelAt) r.cancel();
            clock.advance(10);
        }
    }
    QTEST(int(tried.size()), "attempts");
    for (std::size_t i = 0; i < tried.size(); ++i) QCOMPARE(tried[i], std::uint64_t(1000 * (i + 1)));
    QFETCH(int, gap);
    QCOMPARE(gaps, gap < 0 ? QList<qint64>{} : QList<qint64>{gap});
    QVERIFY(!r.retrying());
    QCOMPARE(r.gapMs(), 0u);
}

// The device reported gone again while retrying: one gap, one start.
void TestReconnector::beginTwice() {
    FakeClock clock;
    Reconnector r(clock, clock);
    int opened = 0;
    r.setAttempt([&] { return ++opened == 3; });
    int began = 0;
    connect(&r, &Reconnector::offlineBegan, this, [&] { ++began; });
    r.begin(SIO_HANGUP);
    clock.advance(1500);
    r.begin(SIO_NODEVICE);
    QCOMPARE(began, 1);
    QCOMPARE(r.gapMs(), 1500u);
    clock.advance(1500);
    QCOMPARE(opened, 3);
    QVERIFY(!r.retrying());
}

QTEST_MAIN(TestReconnector)
#include "test_reconnector.moc"
