// 模块测试 from the window: the check through the window's request queue on
// simulated modules behind the in-memory port layer.
#include "CtlSession.h"
#include "FrmMainRig.h"
#include "Language.h"
#include "ModuleCheckDialog.h"
#include "ModuleCheckRunner.h"

#include <QTableWidget>

class TestModuleCheckDialog : public QObject {
    Q_OBJECT
private slots:
    void verdictAndTable_data();
    void verdictAndTable();
    void cancelSwitchesRelaysBack();
    void closedPortStartsNothing();
    void followsTheLanguage();
};

namespace {

constexpr std::uint64_t kLimit = 120ull * 1000;   // simulated

// The window, its port open at 9600 on COM1 with module behind it, and the dialog from the menu.
struct CheckRig {
    Rig r{{1}};
    SimModule* sim = nullptr;
    ModuleCheckDialog* d = nullptr;
    explicit CheckRig(const SimModule& module) {
        r.make();
        sim = &r.modules.place(1, 9600, module, 3);
        r.open(0, r.combo("Combt")->findText(QStringLiteral("9600")));
        r.get<QAction>("actionModuleCheck")->trigger();
        d = r.w->findChild<ModuleCheckDialog*>(QStringLiteral("moduleCheckDialog"));
    }
    QTableWidget* table() const { return d->findChild<QTableWidget*>(QStringLiteral("channels")); }
    QLabel* verdict() const { return d->findChild<QLabel*>(QStringLiteral("verdict")); }
    QString cell(int row, int column) const { return table()->item(row, column)->text(); }
    bool run() {
        d->findChild<QPushButton*>(QStringLiteral("start"))->click();
        return r.runUntil([this] { return !d->runner().running(); }, kLimit);
    }
};

SimModule wired(int stuckRelay, int deadInput) {
    SimModule m(5, 0, 0, 5);
    m.setLoopback(true);
    if (stuckRelay) m.setStuckRelay(stuckRelay);
    if (deadInput) m.setDeadInput(deadInput);
    return m;
}

}   // namespace

// The rows that fail, relays 1-6 then inputs 1-4; every other row passes.
void TestModuleCheckDialog::verdictAndTable_data() {
    QTest::addColumn<int>("stuck");
    QTest::addColumn<int>("dead");
    QTest::addColumn<QList<int>>("failing");
    QTest::newRow("sound module") << 0 << 0 << QList<int>{};
    QTest::newRow("relay 2 stuck") << 2 << 0 << QList<int>{1, 7};
    QTest::newRow("input 3 dead") << 0 << 3 << QList<int>{8};
}

void TestModuleCheckDialog::verdictAndTable() {
    QFETCH(int, stuck);
    QFETCH(int, dead);
    QFETCH(QList<int>, failing);
    CheckRig c(wired(stuck, dead));
    QVERIFY(c.d && c.d->isVisible());
    QVERIFY(c.run());
    const bool pass = failing.isEmpty();
    QCOMPARE(c.verdict()->text(), pass ? u("合格") : u("不合格"));
    QCOMPARE(c.verdict()->accessibleName(), u("测试结果: ") + (pass ? u("合格") : u("不合格")));
    QCOMPARE(c.verdict()->palette().color(QPalette::WindowText), pass ? QColor(0, 128, 0) : QColor(204, 0, 0));
    for (int row = 0; row < ModuleCheckDialog::kRows; ++row) {
        QCOMPARE(c.cell(row, ModuleCheckDialog::ColVerdict), failing.contains(row) ? u("FAIL") : u("PASS"));
        QCOMPARE(c.cell(row, ModuleCheckDialog::ColWhy).isEmpty(), !failing.contains(row));
    }
    // Every relay shows its time to the read-back; relays 1-4 and their inputs to the input following.
    for (int row = 0; row < 6; ++row) QVERIFY(c.cell(row, ModuleCheckDialog::ColReadBack).toInt() > 0);
    for (int row : {0, 1, 2, 3, 6, 7, 8, 9}) QVERIFY(c.cell(row, ModuleCheckDialog::ColInput).toInt() > 0);
    QVERIFY(c.cell(4, ModuleCheckDialog::ColInput).isEmpty());
    // Every frame is in the monitor, as for the buttons: the relay 6 switch off among them.
    const QString mon = c.r.monitor()->text();
    QVERIFY(mon.contains(hexOf(c.d->runner().check()->steps().back().ex.request)));
    QCOMPARE(c.sim->relays(), std::uint8_t(0));   // all off again (a stuck relay never went on)
}

// Cancel during relay 3's switch: the check ends after switching relays 1-3
// back off, the last frames on the wire are those writes, nothing after them.
void TestModuleCheckDialog::cancelSwitchesRelaysBack() {
    CheckRig c(wired(0, 0));
    const ModuleCheckRunner& runner = c.d->runner();
    std::uint8_t relaysAtCancel = 0xFF;
    QObject::connect(&runner, &ModuleCheckRunner::stepTaken, c.d, [&](int index) {
        const ctl::CheckStep& s = runner.check()->steps()[static_cast<std::size_t>(index)];
        if (s.channel != "relay 3" || s.action != "switch on") return;
        relaysAtCancel = c.sim->relays();
        c.d->findChild<QPushButton*>(QStringLiteral("cancel"))->click();
    });
    c.d->findChild<QPushButton*>(QStringLiteral("start"))->click();
    QVERIFY(c.r.runUntil([&] { return !runner.running(); }, kLimit));
    QCOMPARE(relaysAtCancel, std::uint8_t(0x04));
    QCOMPARE(c.sim->relays(), std::uint8_t(0));
    QCOMPARE(c.verdict()->text(), u("不合格"));
    const std::vector<ByteArray> w = c.r.io.writes(1);
    QVERIFY(w.size() >= 3);
    for (int relay = 1; relay <= 3; ++relay)
        QCOMPARE(w[w.size() - 4 + relay], requestFrame(ctl::relayCommand(relay, false)));
    QVERIFY(c.d->findChild<QLabel*>(QStringLiteral("status"))->text().contains(QStringLiteral("relays switched back: 1 off, 2 off, 3 off")));
    // Rows it never reached stay empty.
    QVERIFY(c.cell(5, ModuleCheckDialog::ColVerdict).isEmpty());
}

void TestModuleCheckDialog::closedPortStartsNothing() {
    Rig r{{1}};
    r.make();
    r.get<QAction>("actionModuleCheck")->trigger();
    auto* d = r.w->findChild<ModuleCheckDialog*>(QStringLiteral("moduleCheckDialog"));
    d->findChild<QPushButton*>(QStringLiteral("start"))->click();
    QVERIFY(!d->runner().running());
    QCOMPARE(d->findChild<QLabel*>(QStringLiteral("status"))->text(), u("串口未打开!"));
    QVERIFY(r.io.writes(1).empty());
}

// The texts switch with the language, the verdict's too. With TQ38_SHOT_DIR
// set, the dialog after a failed check is saved there in each language, to
// be looked at.
void TestModuleCheckDialog::followsTheLanguage() {
    CheckRig c(wired(2, 0));
    Language lang(c.r.settingsFile());
    QVERIFY(c.run());
    const QString shots = qEnvironmentVariable("TQ38_SHOT_DIR");
    if (!shots.isEmpty()) QVERIFY(c.d->grab().save(shots + QStringLiteral("/modulecheck-zh.png")));
    QVERIFY(lang.apply(Language::English));
    QCOMPARE(c.d->windowTitle(), QStringLiteral("Module check"));
    QCOMPARE(c.verdict()->text(), QStringLiteral("FAIL"));
    QCOMPARE(c.verdict()->accessibleName(), QStringLiteral("Check result: FAIL"));
    QCOMPARE(c.table()->horizontalHeaderItem(0)->text(), QStringLiteral("Channel"));
    QCOMPARE(c.cell(0, ModuleCheckDialog::ColChannel), QStringLiteral("Relay 1"));
    if (!shots.isEmpty()) QVERIFY(c.d->grab().save(shots + QStringLiteral("/modulecheck-en.png")));
    QVERIFY(lang.apply(Language::Chinese));
    QCOMPARE(c.verdict()->text(), u("不合格"));
}

QTEST_MAIN(TestModuleCheckDialog)
#include "test_modulecheck_dialog.moc"
