// The module check on its own, driven request by request as a window's
// event loop would: each request answered by a simulated module (or not at
// all), no port, no clock. Verdicts, the end at a silent first read, and an
// interruption that switches back what the check switched.
#include "Module.h"
#include "ModuleCheck.h"
#include "SimModule.h"

#include <QtTest>

using ctl::ModuleCheck;

namespace {

// Answers every request of check with module (a silent module when silent),
// interrupting it after interruptAfter requests (-1: never); the requests sent.
std::vector<ByteArray> drive(ModuleCheck& check, SimModule& module, bool silent = false, int interruptAfter = -1) {
    std::vector<ByteArray> sent;
    while (!check.done()) {
        if (static_cast<int>(sent.size()) == interruptAfter) {
            check.interrupt("SIGINT");
            if (check.done()) break;
        }
        ctl::Exchange ex;
        ex.request = check.nextRequest();
        sent.push_back(ex.request);
        ctl::JudgeReceived(ex, silent ? ByteArray() : module.handle(ex.request), ReplyRules::EchoMode::None);
        check.answer(ex, "t" + std::to_string(sent.size()));
    }
    return sent;
}

}   // namespace

class TestModuleCheck : public QObject {
    Q_OBJECT
private slots:
    void verdicts_data();
    void verdicts();
    void wiringByRelay_data();
    void wiringByRelay();
    void silentModuleEndsAtTheFirstRead();
    void interruptedSwitchesBack_data();
    void interruptedSwitchesBack();
    void wiring_data();
    void wiring();
};

void TestModuleCheck::verdicts_data() {
    QTest::addColumn<bool>("loopback");
    QTest::addColumn<int>("stuckRelay");
    QTest::addColumn<int>("deadInput");
    QTest::addColumn<int>("requests");   // the state reads included
    QTest::addColumn<QStringList>("failing");
    QTest::newRow("healthy") << false << 0 << 0 << 1 + 6 * 5 + 4 << QStringList{};
    QTest::newRow("healthy, loopback") << true << 0 << 0 << 1 + 6 * 5 + 4 * 2 << QStringList{};
    QTest::newRow("stuck relay 5") << false << 5 << 0 << 1 + 6 * 5 + 4 << QStringList{"relay 5"};
    QTest::newRow("stuck relay 2, loopback") << true << 2 << 0 << 1 + 6 * 5 + 4 * 2
                                             << QStringList{"relay 2", "input 2"};
    QTest::newRow("dead input 3, loopback") << true << 0 << 3 << 1 + 6 * 5 + 4 * 2 << QStringList{"input 3"};
}

void TestModuleCheck::verdicts() {
    QFETCH(bool, loopback);
    QFETCH(int, stuckRelay);
    QFETCH(int, deadInput);
    QFETCH(int, requests);
    QFETCH(QStringList, failing);
    SimModule module(1);
    module.setLoopback(loopback);
    if (stuckRelay) QVERIFY(module.setStuckRelay(stuckRelay));
    if (deadInput) QVERIFY(module.setDeadInput(deadInput));
    ModuleCheck check(loopback, 0);
    QCOMPARE(int(drive(check, module).size()), requests);
    QVERIFY(check.answers());
    QCOMPARE(check.station(), 1u);
    QStringList failed;
    for (const ctl::ChannelVerdict& v : check.verdicts()) {
        if (!v.pass) failed << QString::fromStdString(v.channel);
        QCOMPARE(v.why.empty(), v.pass);
    }
    QCOMPARE(int(check.verdicts().size()), 10);
    QCOMPARE(failed, failing);
    QCOMPARE(check.pass(), failing.isEmpty());
    QCOMPARE(check.steps().front().time, std::string("t1"));
}

// A wiring of relay n to input m, on a module whose harness wires relay n to input n.
void TestModuleCheck::wiringByRelay_data() {
    QTest::addColumn<QList<int>>("wiring");   // relay n - 1 -> input, 0 none
    QTest::addColumn<int>("requests");
    QTest::addColumn<QStringList>("failing");
    // The unwired inputs are read once each.
    QTest::newRow("relay 2 to input 2 only") << QList<int>{0, 2} << 1 + 6 * 5 + 2 + 3 << QStringList{};
    QTest::newRow("crossed 1:2,2:1 on a straight harness")
        << QList<int>{2, 1} << 1 + 6 * 5 + 2 * 2 + 2 << QStringList{"input 1", "input 2"};
    QTest::newRow("an input wired twice counts once") << QList<int>{1, 1} << 1 + 6 * 5 + 2 + 3 << QStringList{};
    QTest::newRow("out of range: not wired") << QList<int>{5, 0, 0, 0, 0, 0, 9} << 1 + 6 * 5 + 4 << QStringList{};
}

void TestModuleCheck::wiringByRelay() {
    QFETCH(QList<int>, wiring);
    QFETCH(int, requests);
    QFETCH(QStringList, failing);
    SimModule module(1);
    module.setLoopback(true);
    ModuleCheck check(ctl::Wiring::FromRelays(std::vector<int>(wiring.begin(), wiring.end())), 0);
    QCOMPARE(int(drive(check, module).size()), requests);
    QStringList failed;
    for (const ctl::ChannelVerdict& v : check.verdicts())
        if (!v.pass) failed << QString::fromStdString(v.channel);
    QCOMPARE(failed, failing);
}

void TestModuleCheck::silentModuleEndsAtTheFirstRead() {
    SimModule module(1);
    ModuleCheck check(false, 0);
    QCOMPARE(int(drive(check, module, true).size()), 1);
    QVERIFY(!check.answers());
    QVERIFY(!check.pass());
    QCOMPARE(check.firstReadProblem(), std::string("module does not answer"));
    for (const ctl::ChannelVerdict& v : check.verdicts()) QCOMPARE(v.why, std::string("module does not answer"));
}

// Interrupted after some requests: every relay whose state was read goes back
// to it, and the report's last step says so; the channels not reached are not judged.
void TestModuleCheck::interruptedSwitchesBack_data() {
    QTest::addColumn<int>("after");   // requests answered before the interruption
    QTest::addColumn<QString>("restored");
    QTest::addColumn<int>("judged");
    QTest::newRow("before the first answer") << 0 << "" << 0;
    QTest::newRow("after the first read") << 1 << "" << 0;
    QTest::newRow("relay 1 switched on") << 3 << "; relays switched back: 1 on" << 1;
    QTest::newRow("relay 2 under way") << 8 << "; relays switched back: 1 on, 2 off" << 2;
}

void TestModuleCheck::interruptedSwitchesBack() {
    QFETCH(int, after);
    QFETCH(QString, restored);
    QFETCH(int, judged);
    SimModule module(1, 0, 0x01);   // relay 1 on at the start
    ModuleCheck check(false, 0);
    drive(check, module, false, after);
    QVERIFY(check.interrupted());
    QCOMPARE(QString::fromStdString(check.restored()), restored);
    QCOMPARE(check.steps().back().action, std::string("interrupted"));
    QCOMPARE(check.steps().back().got, std::string("SIGINT"));
    QVERIFY(!check.pass());
    QCOMPARE(int(check.verdicts().size()), judged);
    const ByteArray relay1 = module.handle(Module::ReadRequest(Module::kRegRelay1, 1, 0));
    QCOMPARE(ReplyRules::ReplyRegister(relay1, 0, 2), std::uint16_t(1));   // as it was found
}


// The loop-back wiring as tq38ctl test --loopback and the window take it.
void TestModuleCheck::wiring_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("parsed");   // the wiring's text, or the error
    QTest::newRow("default") << "1:1,2:2,3:3,4:4" << "1:1,2:2,3:3,4:4";
    QTest::newRow("relays 5 and 6, spaces") << " 1:1, 2:2 ,5 : 3" << "1:1,2:2,5:3";
    QTest::newRow("one pair") << "6:4" << "6:4";
    QTest::newRow("relay 7") << "7:1" << "error: relay 7 is not in 1..6";
    QTest::newRow("relay 0") << "0:1" << "error: relay 0 is not in 1..6";
    QTest::newRow("input 5") << "1:5" << "error: input 5 is not in 1..4";
    QTest::newRow("relay twice") << "1:1,1:2" << "error: relay 1 is wired twice";
    QTest::newRow("input twice") << "1:1,2:1" << "error: input 1 is wired to relays 1 and 2";
    QTest::newRow("no colon") << "1-1" << "error: \"1-1\" is not RELAY:INPUT (e.g. 1:1,2:2,5:3)";
    QTest::newRow("trailing comma") << "1:1," << "error: \"\" is not RELAY:INPUT (e.g. 1:1,2:2,5:3)";
    QTest::newRow("empty") << "" << "error: no relay:input pair given";
    QTest::newRow("sign") << "+1:1" << "error: \"+1:1\" is not RELAY:INPUT (e.g. 1:1,2:2,5:3)";
}

void TestModuleCheck::wiring() {
    QFETCH(QString, text);
    QFETCH(QString, parsed);
    ctl::Wiring w;
    std::string error;
    const bool ok = ctl::ParseWiring(text.toStdString(), w, error);
    QCOMPARE(QString::fromStdString(ok ? w.text() : "error: " + error), parsed);
}

QTEST_GUILESS_MAIN(TestModuleCheck)
#include "test_modulecheck.moc"
