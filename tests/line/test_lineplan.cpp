// The production line's plan: good plans as a spreadsheet saves them, and
// each kind of bad plan refused with the line that is wrong.
#include "LinePlan.h"

#include <QtTest>

#include <fstream>
#include <sys/stat.h>

// Two tables carry most of the cases: good() turns the parsed rows back into one string and
// compares it, bad() compares the first problem's line and part of its text. The remaining slots
// cover what a table row cannot: several problems in one plan, the values kept beside the text,
// and reading from disk.
class TestLinePlan : public QObject {
    Q_OBJECT
private slots:
    void good_data();
    void good();
    void bad_data();
    void bad();
    void everyProblemIsTold();
    void faultsForAMessageOfOurOwn();
    void loadNamesTheFile();
};

void TestLinePlan::good_data() {
    QTest::addColumn<QByteArray>("text");
    // The rows as "position|address|rate|check" joined by ";".
    QTest::addColumn<QString>("rows");
    QTest::newRow("plain") << QByteArray("position,address,baud\nA1,1,9600\nA2,2,19200\n")
                           << "A1|1|9600|0;A2|2|19200|0";
    // An empty check field counts as no, just as a missing check column does.
    QTest::newRow("check column") << QByteArray(
                                         "position,address,baud,check\nA1,1,9600,yes\nA2,2,9600,no\nA3,3,9600,\n")
                                  << "A1|1|9600|1;A2|2|9600|0;A3|3|9600|0";
    // The BOM must be taken off before the header is read, or the first column's name would not
    // match. The position's bytes E6 9F 9C are 柜 in UTF-8, and YES is accepted in capitals.
    QTest::newRow("Excel CSV UTF-8: BOM and CRLF")
        << QByteArray("\xEF\xBB\xBFposition,address,baud,check\r\n\xE6\x9F\x9C 1,5,115200,YES\r\n")
        << QString::fromUtf8("柜 1|5|115200|1");
    // A CR alone ends a line too, so the plan is not taken for one long header.
    QTest::newRow("CR line ends") << QByteArray("position,address,baud\rA,1,300\rB,2,600") << "A|1|300|0;B|2|600|0";
    QTest::newRow("no line end after the last row")
        << QByteArray("position,address,baud\nA,247,57600") << "A|247|57600|0";
    // Lines may be skipped before the header as well as between rows. The line with only commas
    // has the right number of columns, but counts as blank and not as a row with an empty
    // position.
    QTest::newRow("blank and empty-field lines skipped")
        << QByteArray("\n\nposition,address,baud\n\n  \nA,1,9600\n,,\n\nB,2,9600\n") << "A|1|9600|0;B|2|9600|0";
    // Columns are found by name, with case and outer spaces ignored. Fields are trimmed too, while
    // the space inside "Left door" stays.
    QTest::newRow("columns in another order, names in capitals")
        << QByteArray(" Baud , Address , Position \n9600, 7 ,Left door\n") << "Left door|7|9600|0";
    // Inside quotes a comma is plain text and a doubled quote stands for one quote.
    QTest::newRow("quoted position with comma and quote")
        << QByteArray("position,address,baud\n\"Panel 2, slot \"\"B\"\"\",3,4800\n") << "Panel 2, slot \"B\"|3|4800|0";
    // 0x10 is read as 16, so the address may be written in hex as well as in decimal.
    QTest::newRow("hex address") << QByteArray("position,address,baud\nA,0x10,1200\n") << "A|16|1200|0";
    // One row for each rate a plan may use. A change to the set of rates needs this row changed
    // with it.
    QTest::newRow("every usable rate")
        << QByteArray("position,address,baud\na,1,300\nb,2,600\nc,3,1200\nd,4,2400\ne,5,4800\nf,6,9600\n"
                      "g,7,19200\nh,8,38400\ni,9,56000\nj,10,57600\nk,11,115200\n")
        << "a|1|300|0;b|2|600|0;c|3|1200|0;d|4|2400|0;e|5|4800|0;f|6|9600|0;g|7|19200|0;h|8|38400|0;"
           "i|9|56000|0;j|10|57600|0;k|11|115200|0";
}

void TestLinePlan::good() {
    QFETCH(QByteArray, text);
    QFETCH(QString, rows);
    const Line::Plan plan = Line::ParsePlan(text.toStdString());
    // Printed before the check, so a failing row shows why its plan was refused.
    for (const Line::PlanProblem& p : plan.problems) qWarning("%s", Line::ProblemText("plan", p).c_str());
    QVERIFY(plan.ok());
    QStringList got;
    for (const Line::PlanRow& r : plan.rows)
        got << QStringLiteral("%1|%2|%3|%4")
                   .arg(QString::fromStdString(r.position))
                   .arg(r.address)
                   .arg(r.rate)
                   .arg(r.check ? 1 : 0);
    QCOMPARE(got.join(';'), rows);
}

// A line of 0 marks a problem of the file as a whole; otherwise lines count from 1, with the
// header's line included.
void TestLinePlan::bad_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("says");
    QTest::newRow("empty file") << QByteArray("") << 0 << "the plan is empty";
    // Once the BOM and the blank line are gone nothing is left, so the answer is the same as for a
    // file of no bytes.
    QTest::newRow("BOM only") << QByteArray("\xEF\xBB\xBF\r\n") << 0 << "the plan is empty";
    QTest::newRow("header only") << QByteArray("position,address,baud\r\n") << 0 << "no rows after its header";
    // The length 6 is given because the text holds zero bytes; without it QByteArray would stop
    // after the p.
    QTest::newRow("UTF-16") << QByteArray("\xFF\xFEp\0o\0", 6) << 0 << "UTF-16";
    // The wrong separator is named as such, where a plain header check would only complain of one
    // unknown column.
    QTest::newRow("semicolons") << QByteArray("position;address;baud\nA;1;9600\n") << 1 << "separated by ';'";
    QTest::newRow("no header") << QByteArray("A1,1,9600\n") << 1 << "unknown column \"A1\"";
    QTest::newRow("header lacks baud") << QByteArray("position,address\nA,1\n") << 1 << "no column baud";
    QTest::newRow("column twice") << QByteArray("position,address,baud,address\n") << 1 << "address twice";
    // The count is measured against this plan's own header, so 3 columns are right here and 4
    // would be with a check column.
    QTest::newRow("too few columns") << QByteArray("position,address,baud\nA,1,9600\nB,2\n") << 3
                                     << "2 columns where the header has 3";
    QTest::newRow("too many columns") << QByteArray("position,address,baud\nA,1,9600,yes\n") << 2
                                      << "4 columns where the header has 3";
    QTest::newRow("address 0") << QByteArray("position,address,baud\nA,0,9600\n") << 2
                               << "the address 0 is not in 1..247";
    QTest::newRow("address 248") << QByteArray("position,address,baud\n\nA,248,9600\n") << 3
                                 << "the address 248 is not in 1..247";
    QTest::newRow("address not a number")
        << QByteArray("position,address,baud\nA,five,9600\n") << 2 << "\"five\" is not a number";
    QTest::newRow("address negative") << QByteArray("position,address,baud\nA,-1,9600\n") << 2 << "not a number";
    QTest::newRow("address empty") << QByteArray("position,address,baud\nA,,9600\n") << 2 << "the address is empty";
    // CR and LF together count as one line end; counted apart, the numbers 4 and 2 would not come
    // out.
    QTest::newRow("duplicate address") << QByteArray("position,address,baud\r\nA,5,9600\r\nB,6,9600\r\nC,5,9600\r\n")
                                       << 4 << "the address 5 is already given to \"A\" on line 2";
    QTest::newRow("duplicate position") << QByteArray("position,address,baud\nA,5,9600\nA,6,9600\n") << 3
                                        << "the position \"A\" is already on line 2";
    // The quoted empty position is an error and not a blank line, because the other fields are
    // filled.
    QTest::newRow("empty position") << QByteArray("position,address,baud\n\"\",5,9600\n") << 2 << "position is empty";
    QTest::newRow("rate the module lacks") << QByteArray("position,address,baud\nA,1,14400\n") << 2
                                           << "the module has no rate 14400 bit/s (it has 300, 600, 1200";
    // Refused with a message of its own, apart from the one for a rate the module does not have,
    // as 14400 above.
    QTest::newRow("43000: no port runs at it")
        << QByteArray("position,address,baud\nA,1,43000\n") << 2 << "no port runs at 43000";
    // The column holds bit/s, so a small code number is refused and not translated.
    QTest::newRow("rate as baud code") << QByteArray("position,address,baud\nA,1,5\n") << 2 << "no rate 5 bit/s";
    QTest::newRow("check maybe") << QByteArray("position,address,baud,check\nA,1,9600,maybe\n") << 2
                                 << "check is \"maybe\", not yes or no";
    // The open quote takes in the rest of the text; the problem is given the line where the quote
    // began.
    QTest::newRow("open quote") << QByteArray("position,address,baud\n\"A,1,9600\n") << 2 << "does not end";
    QTest::newRow("text after quote") << QByteArray("position,address,baud\n\"A\"x,1,9600\n") << 2
                                      << "text after a closing quote";
    // B9 can only continue a UTF-8 character, not begin one, so the bytes are refused instead of
    // being shown as garbled text.
    QTest::newRow("GBK position") << QByteArray("position,address,baud\n\xB9\xF1,1,9600\n") << 2 << "not UTF-8";
    // The length keeps the zero byte in the text; without it QByteArray would stop after 9600 and
    // the plan would be a good one.
    QTest::newRow("zero byte") << QByteArray("position,address,baud\nA,1,9600\0\n", 33) << 0 << "zero byte";
}

void TestLinePlan::bad() {
    QFETCH(QByteArray, text);
    QFETCH(int, line);
    QFETCH(QString, says);
    const Line::Plan plan = Line::ParsePlan(text.toStdString());
    QVERIFY(!plan.ok());
    QVERIFY(plan.rows.empty());   // nothing of a bad plan is used
    // Only the first problem is compared, so a row here may raise further ones without failing.
    const Line::PlanProblem& p = plan.problems.front();
    QCOMPARE(p.line, line);
    QVERIFY2(QString::fromStdString(p.text).contains(says), p.text.c_str());
}

// A plan with several faults names each, so all are mended at once.
void TestLinePlan::everyProblemIsTold() {
    const Line::Plan plan = Line::ParsePlan("position,address,baud\nA,0,9600\nB,2,14400\nC,2,9600\nC,3,9600\n");
    QCOMPARE(static_cast<int>(plan.problems.size()), 3);
    QCOMPARE(plan.problems[0].line, 2);
    QCOMPARE(plan.problems[1].line, 3);
    QCOMPARE(plan.problems[2].line, 5);   // line 4 is sound: B's address 2 was refused with its row
    QVERIFY(plan.problems[2].text.find("position \"C\"") != std::string::npos);
    // All 50 rows have address 0, but the list must stop at exactly kMaxProblems.
    std::string many = "position,address,baud\n";
    for (int i = 0; i < 50; ++i) many += "p" + std::to_string(i) + ",0,9600\n";
    QCOMPARE(Line::ParsePlan(many).problems.size(), Line::kMaxProblems);
}

// The window words its messages itself: each problem says what is wrong and
// with which values, beside the English text.
void TestLinePlan::faultsForAMessageOfOurOwn() {
    const Line::Plan plan = Line::ParsePlan(
        "position,address,baud,check\nA,5,9600,no\nB,5,9600,no\nC,6,43000,no\nD,7\nE,300,9600,no\nF,8,9600,ja\n");
    QCOMPARE(static_cast<int>(plan.problems.size()), 5);
    const Line::PlanProblem& dup = plan.problems[0];
    QVERIFY(dup.fault == Line::PlanFault::DuplicateAddress);
    QCOMPARE(dup.line, 3);
    // The value is kept as text, so a field that is no number, such as "ja" below, can be handed
    // over the same way.
    QCOMPARE(QString::fromStdString(dup.value), "5");
    QCOMPARE(dup.otherLine, 2);
    QCOMPARE(QString::fromStdString(dup.otherPosition), "A");
    QVERIFY(plan.problems[1].fault == Line::PlanFault::RateNoPort);
    QCOMPARE(QString::fromStdString(plan.problems[1].value), "43000");
    const Line::PlanProblem& cols = plan.problems[2];
    QVERIFY(cols.fault == Line::PlanFault::ColumnCount);
    // Row D has 2 fields where this header, with its check column, wants 4.
    QCOMPARE(cols.count, 2);
    QCOMPARE(cols.want, 4);
    QVERIFY(plan.problems[3].fault == Line::PlanFault::AddressOutOfRange);
    QCOMPARE(QString::fromStdString(plan.problems[3].value), "300");
    QVERIFY(plan.problems[4].fault == Line::PlanFault::BadCheck);
    QCOMPARE(QString::fromStdString(plan.problems[4].value), "ja");
    // The text must be what PlanFaultText makes of the problem, so the fields alone are enough to
    // word it.
    for (const Line::PlanProblem& p : plan.problems) QCOMPARE(p.text, Line::PlanFaultText(p));
}

void TestLinePlan::loadNamesTheFile() {
    QTemporaryDir dir;
    const std::string path = dir.filePath("plan.csv").toStdString();
    const Line::Plan missing = Line::LoadPlan(path);
    QCOMPARE(Line::ProblemText(path, missing.problems.at(0)), path + ": cannot be read");
    { std::ofstream(path, std::ios::binary) << "position,address,baud\nA,1,9600\nB,1,9600\n"; }
    const Line::Plan dup = Line::LoadPlan(path);
    QCOMPARE(Line::ProblemText(path, dup.problems.at(0)),
             path + " line 3: the address 1 is already given to \"A\" on line 2");
    { std::ofstream(path, std::ios::binary) << std::string(Line::kMaxPlanBytes + 1, 'x'); }
    // The file is one byte over the limit, and its size is what gets reported, not its content of
    // x's.
    QVERIFY(Line::LoadPlan(path).problems.at(0).text.find("larger than 1 MiB") != std::string::npos);
    // Neither a directory nor a FIFO is read (a FIFO would wait for a writer).
    QCOMPARE(Line::ProblemText("d", Line::LoadPlan(dir.path().toStdString()).problems.at(0)),
             std::string("d: is not a regular file"));
    const std::string fifo = dir.filePath("fifo").toStdString();
    QCOMPARE(mkfifo(fifo.c_str(), 0600), 0);
    // The check is on the fault and not on the wording. A load that opened the FIFO for reading in
    // the ordinary way would hang here, as nothing writes to it.
    QVERIFY(Line::LoadPlan(fifo).problems.at(0).fault == Line::PlanFault::NotAFile);
}

// These tests need no application object, and the moc include below belongs to the Q_OBJECT class
// defined in this .cpp.
QTEST_APPLESS_MAIN(TestLinePlan)
#include "test_lineplan.moc"
