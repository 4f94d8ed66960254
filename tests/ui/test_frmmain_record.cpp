// The record's menu entries on simulated time: 工具 → 时间线 opens the
// timeline window beside the window, 文件 → 清除时间线 empties it, opening
// the port starts it again, and 文件 → 记录到文件… starts a log and, as
// 停止记录, stops it.
#include "Bytes.h"
#include "FrmMainRig.h"
#include "RecordKeeper.h"
#include "TimelineWindow.h"

#include <QAction>
#include <QFile>

namespace {

QAction* action(Rig& r, const char* name) {
    auto* a = r.w->findChild<QAction*>(QString::fromLatin1(name));
    if (!a) qFatal("no action %s", name);
    return a;
}

// A window whose log dialog answers path, its port open on a module, live reading on.
void startLive(Rig& r, const QString& path, SimModule*& module) {
    MainWindowEnv e = r.env();
    e.pickLogFile = [path](QWidget*) { return path; };
    r.w = std::make_unique<frmMain>(e);
    r.w->Show();
    module = &r.modules.place(1, 9600, SimModule(1, 0, 0));
    r.open(0, 5);
    action(r, "actionLive")->trigger();
    QVERIFY(r.live().running());
}

QStringList fileLines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

}   // namespace

class TestFrmMainRecord : public QObject {
    Q_OBJECT
private slots:
    void timelineOpensAndClears();
    void logStartsAndStops_data();
    void logStartsAndStops();
    void logThatCannotStart();
    void logThatFails();
};

void TestFrmMainRecord::timelineOpensAndClears() {
    Rig r;
    SimModule* module = nullptr;
    startLive(r, QString(), module);
    r.runUntil([&] { return r.live().rounds() >= 3; }, 2000);
    auto& keeper = r.part<RecordKeeper>("recordKeeper");
    QVERIFY(!keeper.timeline().empty());   // kept with the window closed
    QVERIFY(!keeper.timelineWindow());
    action(r, "actionTimeline")->trigger();
    TimelineWindow* window = keeper.timelineWindow();
    QVERIFY(window && window->isVisible());
    QVERIFY(window->isWindow());
    const QSize formSize = r.form()->size();
    module->setInput(2, true);
    QVERIFY(r.runUntil([&] { return r.live().changes() >= 1; }, 2000));
    const std::int64_t end = keeper.timeline().lastMs();
    QCOMPARE(keeper.timeline().statesAt(end)[1], record::Level::On);
    action(r, "actionClearTimeline")->trigger();
    QVERIFY(keeper.timeline().empty());
    r.runUntil([&] { return !keeper.timeline().empty(); }, 2000);   // live reading goes on feeding it
    QVERIFY(!keeper.timeline().empty());
    // Opening the port again starts the record afresh.
    r.click("cmdClosePort");
    r.runUntil([] { return false; }, 200);
    QVERIFY(!keeper.timeline().empty());   // closing keeps it
    r.open(0, 5);
    QVERIFY(keeper.timeline().empty());
    QCOMPARE(r.form()->size(), formSize);
}

void TestFrmMainRecord::logStartsAndStops_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("header");   // the first line
    QTest::addColumn<QString>("change");   // in the change line
    QTest::newRow("CSV") << "live.csv"
                         << "schema,time,event,"
                         << ",change,";
    QTest::newRow("JSON Lines") << "live.jsonl"
                                << "{\"schema\":1,"
                                << "\"event\":\"change\"";
}

void TestFrmMainRecord::logStartsAndStops() {
    QFETCH(QString, name);
    QFETCH(QString, header);
    QFETCH(QString, change);
    Rig r;
    const QString path = r.dir.filePath(name);
    SimModule* module = nullptr;
    startLive(r, path, module);
    r.runUntil([&] { return r.live().rounds() >= 3; }, 2000);
    QAction* log = action(r, "actionLogToFile");
    log->trigger();   // logging begun while live: the file starts with the endpoint and the states
    QVERIFY(log->isChecked());
    QCOMPARE(log->text(), u("停止记录(&R)"));
    module->setInput(2, true);
    QVERIFY(r.runUntil([&] { return r.live().changes() >= 1; }, 2000));
    log->trigger();
    QVERIFY(!log->isChecked());
    QCOMPARE(log->text(), u("记录到文件(&R)…"));
    QVERIFY(r.monitor()->text().contains(u("记录到文件: ") + path));
    QVERIFY(r.monitor()->text().contains(u("停止记录: ") + path));
    const QStringList lines = fileLines(path);
    QVERIFY2(lines.size() >= 3, qPrintable(lines.join('\n')));
    QVERIFY2(lines[0].startsWith(header), qPrintable(lines[0]));
    QVERIFY2(lines.join('\n').contains("COM1"), qPrintable(lines.join('\n')));
    QVERIFY2(lines.last().contains(change) && lines.last().contains("IN2"), qPrintable(lines.join('\n')));
    // Nothing more is written once stopped.
    module->setInput(2, false);
    QVERIFY(r.runUntil([&] { return r.live().changes() >= 2; }, 2000));
    QCOMPARE(fileLines(path), lines);
}

// A file that cannot be opened: one line in the monitor, no logging, live reading goes on.
void TestFrmMainRecord::logThatCannotStart() {
    Rig r;
    const QString path = r.dir.filePath(QStringLiteral("gone/live.csv"));
    SimModule* module = nullptr;
    startLive(r, path, module);
    QAction* log = action(r, "actionLogToFile");
    log->trigger();
    QVERIFY(!log->isChecked());
    QVERIFY(!r.part<RecordKeeper>("recordKeeper").logging());
    QVERIFY2(r.monitor()->text().contains(u("无法记录到 ") + path + u(": ")), qPrintable(r.monitor()->text()));
    QVERIFY(r.live().running());
}

// A log on a full device: it stops with one line in the monitor, queued to the
// window from the writer's thread; live reading goes on.
void TestFrmMainRecord::logThatFails() {
    Rig r;
    SimModule* module = nullptr;
    startLive(r, QStringLiteral("/dev/full"), module);
    r.runUntil([&] { return r.live().rounds() >= 2; }, 2000);
    QAction* log = action(r, "actionLogToFile");
    log->trigger();
    auto& keeper = r.part<RecordKeeper>("recordKeeper");
    // The writer's thread runs in real time: wait for its word, letting the window's events run.
    QTRY_VERIFY_WITH_TIMEOUT(!keeper.logging(), 5000);
    QVERIFY(!log->isChecked());
    const QString text = r.monitor()->text();
    QCOMPARE(text.count(u("记录到文件已停止: /dev/full: ")), 1);
    QVERIFY(text.contains(u("实时读取继续")));
    const long changes = r.live().changes();
    module->setInput(3, true);
    QVERIFY(r.runUntil([&] { return r.live().changes() > changes; }, 2000));
    QVERIFY(r.live().running());
}

QTEST_MAIN(TestFrmMainRecord)
#include "test_frmmain_record.moc"
