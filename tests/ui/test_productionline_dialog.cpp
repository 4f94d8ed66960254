// 产线模式 from the window: the plan and its progress as a table.
#include "FrmMainRig.h"
#include "Language.h"
#include "LineProgress.h"
#include "ProductionLineDialog.h"

#include <QTableWidget>

// Drives the dialog through the main window's action and its own path field and load button, then
// reads back the plan table and the status text. Plans are written to a temporary directory, and a
// progress file is made beside them with Line::Progress where a test needs states. That file has
// to be ready before the plan is loaded, because the states are read during the load. No test here
// starts the line itself.
class TestProductionLineDialog : public QObject {
    Q_OBJECT
private slots:
    void showsStatesFromTheProgress();
    void badPlanListsItsProblems();
    void progressInUseIsSaid();
    void planProblemsInTheWindowsLanguage_data();
    void planProblemsInTheWindowsLanguage();
    void pictures();
};

namespace {

// The quoted position holds a comma, so it must stay one field. Row 2 alone has the rate 19200 and
// the check "no", so a cell taken from a neighbouring row shows up.
const char kPlan[] =
    "position,address,baud,check\nCabinet 1 slot 1,1,9600,yes\n\"Slot 2, left\",2,19200,no\nSlot 3,3,9600,yes\n";

// Opened without text mode, so line ends and byte order marks reach the plan reader exactly as
// given.
QString writeFile(const QTemporaryDir& dir, const char* name, const QByteArray& text) {
    const QString path = dir.filePath(QString::fromLatin1(name));
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write(text);
    return path;
}

// Row 1 done with its certificate, row 2 claimed, row 3 to do.
void progressOf(const QString& plan) {
    const Line::Plan p = Line::LoadPlan(plan.toStdString());
    // Lives only until this function returns. While a Progress object holds the file, the dialog
    // can't read the states, as progressInUseIsSaid() shows.
    Line::Progress progress;
    QCOMPARE(QString::fromStdString(progress.load(Line::Progress::PathFor(plan.toStdString()), p)), QString());
    // Rows count from 0 without the header, and each call returns an empty text on success.
    QCOMPARE(QString::fromStdString(progress.markDone(0, "certs/A001-20270103-080000-1.json")), QString());
    QCOMPARE(QString::fromStdString(progress.claim(1)), QString());
}

// The dialog belongs to the window and is only looked up here; d stays null if the action made
// none.
struct LineRig {
    Rig r;
    QTemporaryDir dir;
    ProductionLineDialog* d = nullptr;
    LineRig() {
        r.make();
        r.get<QAction>("actionProductionLine")->trigger();
        d = r.w->findChild<ProductionLineDialog*>(QStringLiteral("productionLineDialog"));
    }
    QTableWidget* table() const { return d->findChild<QTableWidget*>(QStringLiteral("planTable")); }
    // The cell must have been filled: item() returns null for a row or column without an item.
    QString cell(int row, int column) const { return table()->item(row, column)->text(); }
    QString status() const { return d->findChild<QLabel*>(QStringLiteral("planStatus"))->text(); }
    void load(const QString& path) {
        d->findChild<QLineEdit*>(QStringLiteral("planPath"))->setText(path);
        d->findChild<QPushButton*>(QStringLiteral("planLoad"))->click();
    }
};

}   // namespace

void TestProductionLineDialog::showsStatesFromTheProgress() {
    LineRig c;
    QVERIFY(c.d && c.d->isVisible());
    const QString plan = writeFile(c.dir, "plan.csv", kPlan);
    progressOf(plan);
    c.load(plan);
    QCOMPARE(c.table()->rowCount(), 3);
    QCOMPARE(c.cell(1, ProductionLineDialog::ColPosition), QStringLiteral("Slot 2, left"));
    QCOMPARE(c.cell(1, ProductionLineDialog::ColAddress), QStringLiteral("2"));
    QCOMPARE(c.cell(1, ProductionLineDialog::ColRate), QStringLiteral("19200"));
    QCOMPARE(c.cell(1, ProductionLineDialog::ColCheck), u("否"));
    QCOMPARE(c.cell(0, ProductionLineDialog::ColState), u("完成"));
    QCOMPARE(c.cell(1, ProductionLineDialog::ColState), u("已占用 (地址可能已发出)"));
    QCOMPARE(c.cell(2, ProductionLineDialog::ColState), u("待做"));
    // The progress keeps the path with forward slashes; the table shows it with the platform's
    // separators.
    QCOMPARE(c.cell(0, ProductionLineDialog::ColCertificate),
             QDir::toNativeSeparators(QStringLiteral("certs/A001-20270103-080000-1.json")));
    QVERIFY(c.cell(2, ProductionLineDialog::ColCertificate).isEmpty());
    QCOMPARE(c.status(), u("共 3 行: 完成 1, 已占用 1, 待做 1"));
    // The lock went with the reading: another program can take the plan now.
    Line::Progress other;
    QCOMPARE(QString::fromStdString(other.load(Line::Progress::PathFor(plan.toStdString()), c.d->plan())), QString());
}

void TestProductionLineDialog::badPlanListsItsProblems() {
    LineRig c;
    // Two faults: B repeats address 1, and 300 is above the limit of 247. With the heading that
    // makes three status lines.
    const QString plan = writeFile(c.dir, "bad.csv", "position,address,baud\nA,1,9600\nB,1,9600\nC,300,9600\n");
    c.load(plan);
    QCOMPARE(c.table()->rowCount(), 0);
    const QStringList lines = c.status().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines[1].contains(QStringLiteral(":3")) || lines[1].contains(QStringLiteral("line 3")));
    QVERIFY(lines[2].contains(QStringLiteral("300")));
    // A refused plan must leave no progress file behind.
    QVERIFY(!QFile::exists(plan + QStringLiteral(".progress")));
}

// While another program holds the plan, the rows show and their states are not known.
void TestProductionLineDialog::progressInUseIsSaid() {
    LineRig c;
    const QString plan = writeFile(c.dir, "plan.csv", kPlan);
    const Line::Plan p = Line::LoadPlan(plan.toStdString());
    // Has to outlive the load below, since this object is what keeps the plan in use.
    Line::Progress holder;
    QCOMPARE(QString::fromStdString(holder.load(Line::Progress::PathFor(plan.toStdString()), p)), QString());
    c.load(plan);
    QCOMPARE(c.table()->rowCount(), 3);
    QCOMPARE(c.cell(0, ProductionLineDialog::ColState), u("未知"));
    QVERIFY(c.status().startsWith(u("进度文件不能读取: ")));
}

void TestProductionLineDialog::planProblemsInTheWindowsLanguage_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("chinese");   // after the path
    QTest::addColumn<QString>("english");
    QTest::newRow("duplicate address") << QByteArray("position,address,baud\nA,5,9600\nB,5,9600\n")
                                       << u(":3: 地址 5 已给了第 2 行的 \"A\"")
                                       << QStringLiteral(":3: the address 5 is already given to \"A\" on line 2");
    QTest::newRow("address out of range") << QByteArray("position,address,baud\nA,0,9600\n")
                                          << u(":2: 地址 0 不在 1..247 之内")
                                          << QStringLiteral(":2: the address 0 is not in 1..247");
    // The list of rates comes from the plan code itself, so the expected text follows it when a
    // rate is added.
    QTest::newRow("rate the module lacks") << QByteArray("position,address,baud\nA,1,1234\n")
                                           << u(":2: 模块没有 1234 波特 (它有 %1)").arg(QString::fromStdString(Line::PlanRatesText()))
                                           << QStringLiteral(":2: the module has no rate 1234 bit/s (it has %1)")
                                                  .arg(QString::fromStdString(Line::PlanRatesText()));
    // With CRLF line ends the carriage return must not become part of the last column's name or
    // value.
    QTest::newRow("wrong column count") << QByteArray("position,address,baud\r\nA,1\r\n")
                                        << u(":2: 有 2 列, 而表头有 3 列")
                                        << QStringLiteral(":2: 2 columns where the header has 3");
    // The file starts with a UTF-8 byte order mark. It must not stick to the first column's name,
    // or position would be reported missing instead of baud.
    QTest::newRow("missing column") << QByteArray("\xEF\xBB\xBFposition,address\nA,1\n")
                                    << u(":1: 表头缺少列 baud (表头行: position,address,baud, 可选 check)")
                                    << QStringLiteral(":1: the header has no column baud (the header row: "
                                                      "position,address,baud and optionally check)");
    // Blank lines are skipped but still counted: header 1, blank 2, the faulty row 3.
    QTest::newRow("bad check") << QByteArray("position,address,baud,check\n\nA,1,9600,maybe\n")
                               << u(":3: check 为 \"maybe\", 不是 yes 或 no")
                               << QStringLiteral(":3: check is \"maybe\", not yes or no");
    // This fault and the next concern the file as a whole, so no line number follows the path.
    QTest::newRow("empty file") << QByteArray() << u(": 计划是空的: 需要表头行 position,address,baud")
                                << QStringLiteral(": the plan is empty: it needs the header row position,address,baud");
    // FF FE at the start is the UTF-16 little-endian byte order mark.
    QTest::newRow("UTF-16") << QByteArray("\xFF\xFEp\0o\0") << u(": 计划是 UTF-16 文本: 请另存为 CSV UTF-8")
                            << QStringLiteral(": the plan is UTF-16 text: save it as CSV UTF-8");
}

// Each fault in the window's own words, in Chinese and in English; the line it is on named.
void TestProductionLineDialog::planProblemsInTheWindowsLanguage() {
    QFETCH(QByteArray, text);
    QFETCH(QString, chinese);
    QFETCH(QString, english);
    LineRig c;
    Language lang(c.r.settingsFile());
    const QString plan = writeFile(c.dir, "bad.csv", text);
    c.load(plan);
    QCOMPARE(c.table()->rowCount(), 0);
    QCOMPARE(c.status().split(QLatin1Char('\n')).value(1), QDir::toNativeSeparators(plan) + chinese);
    QVERIFY(!c.d->findChild<QPushButton*>(QStringLiteral("lineStart"))->isEnabled());
    QVERIFY(lang.apply(Language::English));
    // The plan isn't loaded again after the switch: the dialog has to word the problems it already
    // shows anew.
    QCOMPARE(c.status().split(QLatin1Char('\n')).value(1), QDir::toNativeSeparators(plan) + english);
    // Back to Chinese, which the next row's first comparison expects.
    QVERIFY(lang.apply(Language::Chinese));
    QVERIFY(!QFile::exists(plan + QStringLiteral(".progress")));
}

// With TQ38_SHOT_DIR set, the dialog is saved there in each language.
void TestProductionLineDialog::pictures() {
    const QString shots = qEnvironmentVariable("TQ38_SHOT_DIR");
    if (shots.isEmpty()) QSKIP("TQ38_SHOT_DIR not set");
    LineRig c;
    Language lang(c.r.settingsFile());
    const QString plan = writeFile(c.dir, "plan.csv", kPlan);
    progressOf(plan);
    c.load(plan);
    QVERIFY(c.d->grab().save(shots + QStringLiteral("/productionline-zh.png")));
    QVERIFY(lang.apply(Language::English));
    // Confirms that the table has followed the switch before the English picture is taken.
    QCOMPARE(c.cell(0, ProductionLineDialog::ColState), QStringLiteral("done"));
    QVERIFY(c.d->grab().save(shots + QStringLiteral("/productionline-en.png")));
    QVERIFY(lang.apply(Language::Chinese));
}

QTEST_MAIN(TestProductionLineDialog)
#include "test_productionline_dialog.moc"
