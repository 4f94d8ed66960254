// 模块测试 from the window: the check through the window's request queue on
// simulated modules behind the in-memory port layer.
#include "CtlSession.h"
#include "FrmMainRig.h"
#include "Language.h"
#include "ModuleCheckDialog.h"
#include "ModuleCheckRunner.h"
#include "ProductionLineDialog.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QRegularExpression>
#include <QTableWidget>

#include <optional>

class TestModuleCheckDialog : public QObject {
    Q_OBJECT
private slots:
    void verdictAndTable_data();
    void verdictAndTable();
    void cancelSwitchesRelaysBack();
    void closedPortStartsNothing();
    void closingThePortEndsTheCheck();
    void followsTheLanguage();
    void certificateAndLineCsv();
    void interruptedCheckWritesNoCertificate();
    void operatorIsTheLinesToo();
    void storedOperator_data();
    void storedOperator();
    void typedOperator_data();
    void typedOperator();
};

namespace {

constexpr std::uint64_t kLimit = 120ull * 1000;   // simulated

// The window, its port open at 9600 on COM1 with module behind it, and the dialog from the menu.
// settings: the settings file's bytes before the window starts, when given.
struct CheckRig {
    Rig r{{1}};
    SimModule* sim = nullptr;
    ModuleCheckDialog* d = nullptr;
    explicit CheckRig(const SimModule& module, const std::optional<QByteArray>& settings = std::nullopt) {
        if (settings) r.writeSettings(*settings);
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

// Cancel while relay 3's switch on awaits its answer (as the operator's
// click comes): the check ends after switching relays 1-3 back off, the last
// frames on the wire are those writes, nothing after them.
void TestModuleCheckDialog::cancelSwitchesRelaysBack() {
    CheckRig c(wired(0, 0));
    const ModuleCheckRunner& runner = c.d->runner();
    const ByteArray relay3On = requestFrame(ctl::relayCommand(3, true));
    bool cancelled = false;
    QObject::connect(&c.r.requests(), &RequestQueue::sent, c.d,
                     [&](const RequestQueue::Request&, const ByteArray& frame, int) {
                         if (frame != relay3On || cancelled) return;
                         cancelled = true;
                         c.d->findChild<QPushButton*>(QStringLiteral("cancel"))->click();
                     });
    c.d->findChild<QPushButton*>(QStringLiteral("start"))->click();
    QVERIFY(c.r.runUntil([&] { return !runner.running(); }, kLimit));
    QVERIFY(cancelled);
    QCOMPARE(c.sim->relays(), std::uint8_t(0));
    QCOMPARE(c.verdict()->text(), u("不合格"));
    const std::vector<ByteArray> w = c.r.io.writes(1);
    QVERIFY(w.size() >= 3);
    for (int relay = 1; relay <= 3; ++relay)
        QCOMPARE(w[w.size() - 4 + relay], requestFrame(ctl::relayCommand(relay, false)));
    QVERIFY(c.d->findChild<QLabel*>(QStringLiteral("status"))
                ->text()
                .contains(QStringLiteral("relays switched back: 1 off, 2 off, 3 off")));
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

// The port closed under a check: it ends, says why, and can run again.
void TestModuleCheckDialog::closingThePortEndsTheCheck() {
    CheckRig c(wired(0, 0));
    QObject::connect(&c.d->runner(), &ModuleCheckRunner::stepTaken, c.d, [&](int index) {
        if (index == 4) c.r.click("cmdClosePort");
    });
    c.d->findChild<QPushButton*>(QStringLiteral("start"))->click();
    QVERIFY(c.r.runUntil([&] { return !c.d->runner().running(); }, kLimit));
    QCOMPARE(c.verdict()->text(), u("不合格"));
    QVERIFY(c.d->findChild<QLabel*>(QStringLiteral("status"))->text().contains(u("串口已关闭")));
    QVERIFY(c.d->findChild<QPushButton*>(QStringLiteral("start"))->isEnabled());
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

namespace {

// The frames the monitor shows (the hex lines after 发送 and 接收), in order, as bytes.
QByteArray monitorFrames(const QString& monitor) {
    QByteArray all;
    static const QRegularExpression hexLine(QStringLiteral("^([0-9A-F]{2} )*[0-9A-F]{2}$"));
    for (const QString& line : monitor.split(QStringLiteral("\r\n")))
        if (hexLine.match(line.trimmed()).hasMatch()) all += QByteArray::fromHex(line.trimmed().toLatin1());
    return all;
}

QJsonObject readJson(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

}   // namespace

// A check that ran to the end is written down in the folder named, with the
// operator, and a row is added to the line's CSV; the folder, the operator
// and the CSV are kept for the next dialog. The frames' hash is that of the
// frames the monitor showed.
void TestModuleCheckDialog::certificateAndLineCsv() {
    CheckRig c(wired(2, 0));
    QTemporaryDir out;
    const QString csv = out.filePath(QStringLiteral("line.csv"));
    c.d->findChild<QLineEdit*>(QStringLiteral("certFolder"))->setText(out.path());
    c.d->findChild<QLineEdit*>(QStringLiteral("certOperator"))->setText(u("王工"));
    c.d->findChild<QLineEdit*>(QStringLiteral("lineCsv"))->setText(csv);
    c.r.monitor()->clearLog();
    QVERIFY(c.run());
    const QStringList json = QDir(out.path()).entryList({QStringLiteral("*.json")});
    QCOMPARE(json.size(), 1);
    QVERIFY(json.front().startsWith(QStringLiteral("A005-")));
    const QString base = out.filePath(json.front()).chopped(5);
    QVERIFY(QFile::exists(base + QStringLiteral(".html")));
    QVERIFY(c.d->findChild<QLabel*>(QStringLiteral("certResult"))
                ->text()
                .contains(QDir::toNativeSeparators(base + QStringLiteral(".html"))));
    const QJsonObject doc = readJson(base + QStringLiteral(".json"));
    QCOMPARE(doc.value(QStringLiteral("schema")).toString(), QStringLiteral("tq38-certificate/1"));
    QCOMPARE(doc.value(QStringLiteral("program")).toString(), QStringLiteral("tq38tool"));
    QCOMPARE(doc.value(QStringLiteral("operator")).toString(), u("王工"));
    QCOMPARE(doc.value(QStringLiteral("port")).toString(), QStringLiteral("COM1"));
    QCOMPARE(doc.value(QStringLiteral("module")).toObject().value(QStringLiteral("address")).toInt(), 5);
    QCOMPARE(doc.value(QStringLiteral("module")).toObject().value(QStringLiteral("rate")).toInt(), 9600);
    QCOMPARE(doc.value(QStringLiteral("wiring")).toString(), QStringLiteral("1:1,2:2,3:3,4:4"));
    QCOMPARE(doc.value(QStringLiteral("pass")).toBool(), false);
    const QJsonArray steps = doc.value(QStringLiteral("steps")).toArray();
    QCOMPARE(steps.size(), int(c.d->runner().check()->steps().size()));
    for (const QJsonValue& v : steps) QVERIFY(v.toObject().value(QStringLiteral("ms")).toInt() > 0);
    // The hash covers each step's request and reply in order: each pair is
    // among the monitor's frames, in that order (the state reads before each
    // relay's switch are exchanges of their own, not steps).
    const QByteArray shown = monitorFrames(c.r.monitor()->text());
    QByteArray frames;
    qsizetype at = 0;
    for (const QJsonValue& v : steps) {
        const QByteArray pair =
            QByteArray::fromHex(v.toObject().value(QStringLiteral("request")).toString().toLatin1()) +
            QByteArray::fromHex(v.toObject().value(QStringLiteral("reply")).toString().toLatin1());
        at = shown.indexOf(pair, at);
        QVERIFY(at >= 0);
        at += pair.size();
        frames += pair;
    }
    QCOMPARE(doc.value(QStringLiteral("frames")).toObject().value(QStringLiteral("sha256")).toString(),
             QString::fromLatin1(QCryptographicHash::hash(frames, QCryptographicHash::Sha256).toHex()));
    // A second check: a second certificate, a second row under the one header.
    QVERIFY(c.run());
    QCOMPARE(QDir(out.path()).entryList({QStringLiteral("*.json")}).size(), 2);
    QFile f(csv);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QStringList rows = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(rows.size(), 3);
    QVERIFY(rows[0].startsWith(QStringLiteral("time,program,operator,")));
    QVERIFY(rows[1].contains(u(",tq38tool,王工,,COM1,5,9600,yes,\"1:1,2:2,3:3,4:4\",FAIL,")));
    // Kept for the next time.
    ModuleCheckDialog again(c.r.requests(), c.r.clock, c.r.settingsFile(), nullptr);
    QCOMPARE(again.findChild<QLineEdit*>(QStringLiteral("certFolder"))->text(), out.path());
    QCOMPARE(again.findChild<QLineEdit*>(QStringLiteral("certOperator"))->text(), u("王工"));
    QCOMPARE(again.findChild<QLineEdit*>(QStringLiteral("lineCsv"))->text(), csv);
}

// A cancelled check is no record of the module: nothing is written.
void TestModuleCheckDialog::interruptedCheckWritesNoCertificate() {
    CheckRig c(wired(0, 0));
    QTemporaryDir out;
    c.d->findChild<QLineEdit*>(QStringLiteral("certFolder"))->setText(out.path());
    QObject::connect(&c.d->runner(), &ModuleCheckRunner::stepTaken, c.d, [&](int index) {
        if (index == 3) c.d->cancel();
    });
    QVERIFY(c.run());
    QVERIFY(c.d->runner().check()->interrupted());
    QVERIFY(QDir(out.path()).isEmpty());
}

namespace {

QLineEdit* operatorOf(const ModuleCheckDialog* d) { return d->findChild<QLineEdit*>(QStringLiteral("certOperator")); }
QLineEdit* operatorOf(const ProductionLineDialog* d) {
    return d->findChild<QLineEdit*>(QStringLiteral("lineOperator"));
}

}   // namespace

// The operator is one for the window: typed for a check, it is the line's
// too, in new dialogs (a restart) and in the window's dialogs shown again;
// a line the operator typed and did not use yet is kept.
void TestModuleCheckDialog::operatorIsTheLinesToo() {
    CheckRig c(wired(0, 0));
    QTest::keyClicks(operatorOf(c.d), QStringLiteral("Li Wei"));
    QVERIFY(c.run());
    c.r.get<QAction>("actionProductionLine")->trigger();
    auto* line = c.r.w->findChild<ProductionLineDialog*>(QStringLiteral("productionLineDialog"));
    QVERIFY(line && line->isVisible());
    QCOMPARE(operatorOf(line)->text(), QStringLiteral("Li Wei"));
    QCOMPARE(operatorOf(std::make_unique<ProductionLineDialog>(c.r.settingsFile(), nullptr).get())->text(),
             QStringLiteral("Li Wei"));
    line->close();
    c.d->close();

    // Another name, checked with a dialog of its own: the window's dialogs show it when shown again.
    {
        ModuleCheckDialog other(c.r.requests(), c.r.clock, c.r.settingsFile(), nullptr);
        QCOMPARE(operatorOf(&other)->text(), QStringLiteral("Li Wei"));
        operatorOf(&other)->clear();
        QTest::keyClicks(operatorOf(&other), QStringLiteral("Wang"));
        other.start();
        QVERIFY(c.r.runUntil([&] { return !other.runner().running(); }, kLimit));
    }
    c.r.get<QAction>("actionModuleCheck")->trigger();
    QCOMPARE(operatorOf(c.d)->text(), QStringLiteral("Wang"));
    c.r.get<QAction>("actionProductionLine")->trigger();
    QCOMPARE(operatorOf(line)->text(), QStringLiteral("Wang"));
    QTest::keyClicks(operatorOf(line), QStringLiteral(" Zhang"));
    line->close();
    c.r.get<QAction>("actionProductionLine")->trigger();
    QCOMPARE(operatorOf(line)->text(), QStringLiteral("Wang Zhang"));
    QCOMPARE(
        operatorOf(std::make_unique<ModuleCheckDialog>(c.r.requests(), c.r.clock, c.r.settingsFile(), nullptr).get())
            ->text(),
        QStringLiteral("Wang"));
}

namespace {

QVariant operatorKept(const Rig& r) {
    return QSettings(r.settingsFile(), QSettings::IniFormat).value(QStringLiteral("Certificate/Operator"));
}

// The operator the certificate of a check run now names.
QString operatorOnCertificate(CheckRig& c) {
    QTemporaryDir out;
    c.d->findChild<QLineEdit*>(QStringLiteral("certFolder"))->setText(out.path());
    if (!c.run()) return QStringLiteral("(the check did not end)");
    const QStringList json = QDir(out.path()).entryList({QStringLiteral("*.json")});
    if (json.size() != 1) return QStringLiteral("(no certificate)");
    return readJson(out.filePath(json.front())).value(QStringLiteral("operator")).toString(QStringLiteral("(none)"));
}

bool lineLogHas(const ProductionLineDialog* d, const QString& text) {
    const QListWidget* log = d->findChild<QListWidget*>(QStringLiteral("lineLog"));
    for (int i = 0; i < log->count(); ++i)
        if (log->item(i)->text().contains(text)) return true;
    return false;
}

}   // namespace

// What the settings file holds for the operator: a line both dialogs can
// hold is shown and named on the certificate; anything else (too long,
// control characters, not a text) is shown nowhere, said in each dialog,
// and kept in the file until a check stores the field's line.
void TestModuleCheckDialog::storedOperator_data() {
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("ignored");
    const QByteArray section = "[Certificate]\nOperator=";
    QTest::newRow("one line") << section + "Li Wei\n" << QStringLiteral("Li Wei") << false;
    QTest::newRow("in Chinese") << section + u("王工").toUtf8() + "\n" << u("王工") << false;
    QTest::newRow("80 characters") << section + QByteArray(80, 'x') << QString(80, QLatin1Char('x')) << false;
    QTest::newRow("81 characters") << section + QByteArray(81, 'x') << QString() << true;
    QTest::newRow("a million characters") << section + QByteArray(1000000, 'x') << QString() << true;
    QTest::newRow("a line end") << section + "Li\\nWei\n" << QString() << true;
    QTest::newRow("an escape sequence") << section + "\\x1b[31mLi\n" << QString() << true;
    QTest::newRow("a NUL") << section + "Li\\0Wei\n" << QString() << true;
    QTest::newRow("a list") << section + "Li, Wei\n" << QString() << true;
    QTest::newRow("a rectangle") << section + "@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\x5QRect)\n" << QString() << true;
    QTest::newRow("not an INI file") << QByteArray("\xff\xfe\0\x1b[[[\x7f\x80\n=\n[", 13) << QString() << false;
    QTest::newRow("no operator") << QByteArray("[Certificate]\nFolder=x\n") << QString() << false;
}

void TestModuleCheckDialog::storedOperator() {
    QFETCH(QByteArray, settings);
    QFETCH(QString, shown);
    QFETCH(bool, ignored);
    CheckRig c(wired(0, 0), settings);
    const QVariant before = operatorKept(c.r);
    const QString note = u("设置中保存的操作员不能使用");
    QCOMPARE(operatorOf(c.d)->text(), shown);
    QCOMPARE(c.d->findChild<QLabel*>(QStringLiteral("certResult"))->text().contains(note), ignored);
    c.r.get<QAction>("actionProductionLine")->trigger();
    auto* line = c.r.w->findChild<ProductionLineDialog*>(QStringLiteral("productionLineDialog"));
    QCOMPARE(operatorOf(line)->text(), shown);
    QCOMPARE(lineLogHas(line, note), ignored);
    line->close();
    QCOMPARE(operatorKept(c.r), before);
    QCOMPARE(operatorOnCertificate(c), shown);
    QCOMPARE(operatorKept(c.r), QVariant(shown));
}

// What the operator types or pastes: one line of at most 80 characters, the
// spaces around it not on the certificate.
void TestModuleCheckDialog::typedOperator_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("line");
    QTest::newRow("pasted with its line end")
        << QStringLiteral("Li Wei\n") << QStringLiteral("Li Wei ") << QStringLiteral("Li Wei");
    QTest::newRow("two lines") << QStringLiteral("Li\r\nWei") << QStringLiteral("Li  Wei") << QStringLiteral("Li  Wei");
    QTest::newRow("a tab") << QStringLiteral("Li\tWei") << QStringLiteral("Li Wei") << QStringLiteral("Li Wei");
    QTest::newRow("an escape sequence") << QStringLiteral("\x1b[31mLi") << QStringLiteral(" [31mLi")
                                        << QStringLiteral("[31mLi");
    QTest::newRow("a paragraph separator")
        << QString::fromUtf8("Li\u2029Wei") << QStringLiteral("Li Wei") << QStringLiteral("Li Wei");
    QTest::newRow("100 characters") << QString(100, QLatin1Char('x')) << QString(80, QLatin1Char('x'))
                                    << QString(80, QLatin1Char('x'));
    QTest::newRow("spaces around") << QStringLiteral("  Wang  ") << QStringLiteral("  Wang  ")
                                   << QStringLiteral("Wang");
}

void TestModuleCheckDialog::typedOperator() {
    QFETCH(QString, typed);
    QFETCH(QString, field);
    QFETCH(QString, line);
    CheckRig c(wired(0, 0));
    operatorOf(c.d)->insert(typed);   // as a paste
    QCOMPARE(operatorOf(c.d)->text(), field);
    QCOMPARE(operatorOnCertificate(c), line);
    QCOMPARE(operatorKept(c.r), QVariant(line));
    c.r.get<QAction>("actionProductionLine")->trigger();
    QCOMPARE(operatorOf(c.r.w->findChild<ProductionLineDialog*>(QStringLiteral("productionLineDialog")))->text(), line);
}

QTEST_MAIN(TestModuleCheckDialog)
#include "test_modulecheck_dialog.moc"
