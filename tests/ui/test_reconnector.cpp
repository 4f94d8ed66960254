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
    void attemptsThatEndLater_data();
    void attemptsThatEndLater();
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

// Attempts that end later (a connect to an endpoint, up to the network
// timeout): each takes attemptMs and opens the device once it is back at its
// end. At most one is in flight, the next starts kRetryMs after the last one
// ended; the operator may stop at cancelAt (and start again at againAt, as
// after another drop); an attempt given up says its outcome later, and that
// is ignored. The times are ms after the device went.
void TestReconnector::attemptsThatEndLater_data() {
    QTest::addColumn<int>("attemptMs");
    QTest::addColumn<int>("backAt");     // -1: never
    QTest::addColumn<int>("cancelAt");   // -1: never
    QTest::addColumn<int>("againAt");    // -1: not begun again
    QTest::addColumn<QList<int>>("starts");
    QTest::addColumn<int>("gap");   // -1: no reconnection
    QTest::addColumn<int>("givenUp");
    QTest::newRow("back after 12.4 s, 50 ms attempts")
        << 50 << 12400 << -1 << -1
        << QList<int>{1000, 2050, 3100, 4150, 5200, 6250, 7300, 8350, 9400, 10450, 11500, 12550} << 12600 << 0;
    QTest::newRow("back while an attempt is under way") << 400 << 1200 << -1 << -1 << QList<int>{1000} << 1400 << 0;
    QTest::newRow("never back, each attempt the 3 s timeout")
        << 3000 << -1 << -1 << -1 << QList<int>{1000, 5000, 9000, 13000, 17000, 21000, 25000, 29000} << -1 << 0;
    QTest::newRow("an attempt that never ends") << 1000000 << 0 << -1 << -1 << QList<int>{1000} << -1 << 0;
    QTest::newRow("stopped while an attempt is in flight, its late success ignored")
        << 3000 << 0 << 2500 << -1 << QList<int>{1000} << -1 << 1;
    QTest::newRow("stopped between attempts") << 100 << -1 << 1500 << -1 << QList<int>{1000} << -1 << 0;
    QTest::newRow("begun again: the old attempt's late success is not the new one's")
        << 3000 << 0 << 2500 << 2600 << QList<int>{1000, 3600} << 6600 << 1;
}

void TestReconnector::attemptsThatEndLater() {
    QFETCH(int, attemptMs);
    QFETCH(int, backAt);
    QFETCH(int, cancelAt);
    QFETCH(int, againAt);
    FakeClock clock;
    clock.advance(5000);
    Reconnector r(clock, clock);
    std::uint64_t wentAt = clock.now();
    QList<int> starts;
    int inFlight = 0, mostInFlight = 0, givenUp = 0;
    std::uint64_t lastEnd = wentAt;
    QList<qint64> spacing;           // from the last attempt's end (or the drop) to the next start
    std::shared_ptr<bool> current;   // the attempt in flight (false once it ended or was given up)
    r.setAsyncAttempt(
        [&](Reconnector::Done done) {
            starts << int(clock.now() - wentAt);
            spacing << qint64(clock.now() - lastEnd);
            mostInFlight = std::max(mostInFlight, ++inFlight);
            auto mine = current = std::make_shared<bool>(true);
            clock.at(clock.now() + std::uint64_t(attemptMs), [&, done, mine] {
                if (*mine) --inFlight, lastEnd = clock.now();
                *mine = false;
                done(backAt >= 0 && clock.now() - wentAt >= std::uint64_t(backAt));
            });
        },
        [&] {
            ++givenUp;
            if (current && *current) --inFlight, *current = false;
        });
    QList<qint64> gaps;
    connect(&r, &Reconnector::reconnected, this, [&](qint64 g) { gaps << g; });
    r.begin(SIO_HANGUP);
    for (int t = 0; t < 30000; t += 10) {
        if (t == cancelAt) {
            QVERIFY(r.retrying());
            r.cancel();
        }
        if (t == againAt) r.begin(SIO_HANGUP);
        clock.advance(10);
    }
    QTEST(starts, "starts");
    QTEST(givenUp, "givenUp");
    QCOMPARE(mostInFlight, 1);
    // Each attempt kRetryMs after the last one ended (the first after the drop,
    // or after beginning again).
    for (int i = 0; i < spacing.size(); ++i)
        if (starts[i] != againAt + Reconnector::kRetryMs) QCOMPARE(spacing[i], qint64(Reconnector::kRetryMs));
    QFETCH(int, gap);
    const int since = againAt >= 0 ? againAt : 0;
    QCOMPARE(gaps, gap < 0 ? QList<qint64>{} : QList<qint64>{gap - since});
    QCOMPARE(r.retrying(), gap < 0 && cancelAt < 0);
    QCOMPARE(r.attemptInFlight(), inFlight == 1);
}

QTEST_MAIN(TestReconnector)
#include "test_reconnector.moc"
