// The search plan: its ports and rates, written out here once on their own,
// and the walk over them.
#include "SearchPlan.h"

#include <QtTest>

#include <utility>
#include <vector>

class TestSearchPlan : public QObject {
    Q_OBJECT
private slots:
    void ratesAndPorts();
    void walk();
};

void TestSearchPlan::ratesAndPorts() {
    // 43000 is a rate of the module that the host does not support.
    const std::vector<int> rates = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 56000, 57600, 115200};
    QCOMPARE(SearchPlan::Rates(), rates);
    std::vector<int> ports;
    for (int p = 1; p <= 16; ++p) ports.push_back(p);
    QCOMPARE(SearchPlan::DefaultPorts(), ports);
    QCOMPARE(SearchPlan().ports(), ports);
}

void TestSearchPlan::walk() {
    // Every rate of port 2, then port 5 left after its first rate.
    const SearchPlan plan({2, 5});
    SearchPlan::Cursor c;
    QCOMPARE(SearchPlan::rate(c), 0);
    std::vector<std::pair<int, int>> probes;
    while (plan.next(c)) {
        probes.emplace_back(c.port, SearchPlan::rate(c));
        if (c.port == 5) plan.leavePort(c);
    }
    std::vector<std::pair<int, int>> expected;
    for (int r : SearchPlan::Rates()) expected.emplace_back(2, r);
    expected.emplace_back(5, 300);
    QCOMPARE(probes, expected);
    QCOMPARE(c.port, 6);
}

QTEST_APPLESS_MAIN(TestSearchPlan)
#include "test_searchplan.moc"
