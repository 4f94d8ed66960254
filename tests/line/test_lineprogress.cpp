// The progress file: what it holds and refuses, and that a line killed at
// any step boundary (between a save's write and its rename included) leaves
// a file that loads, with no address given twice and no done row lost.
#include "Certificate.h"
#include "LineProgress.h"

#include <QtTest>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace {

Line::Plan threeRows() { return Line::ParsePlan("position,address,baud\nA,5,9600\nB,6,19200\n\"C\tD%\",7,115200\n"); }

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

}   // namespace

class TestLineProgress : public QObject {
    Q_OBJECT
private slots:
    void freshStart();
    void roundTrip();
    void refused_data();
    void refused();
    void failedSaveKeepsTheState();
    void oneProgramAtATime();
    void decide_data();
    void decide();
    void killedAtEachStep_data();
    void killedAtEachStep();
};

void TestLineProgress::freshStart() {
    QTemporaryDir dir;
    const Line::Plan plan = threeRows();
    QVERIFY(plan.ok());
    Line::Progress p;
    const std::string path = Line::Progress::PathFor(dir.filePath("plan.csv").toStdString());
    QCOMPARE(QString::fromStdString(path), dir.filePath("plan.csv.progress"));
    QCOMPARE(QString::fromStdString(p.load(path, plan)), QString());
    QCOMPARE(p.nextRow(), 0);
    QCOMPARE(p.count(Line::RowState::Todo), std::size_t(3));
    QVERIFY(!QFile::exists(QString::fromStdString(path)));   // nothing written until something happens
    QCOMPARE(p.rowWithAddress(6), 1);
    QCOMPARE(p.rowWithAddress(1), -1);
}

void TestLineProgress::roundTrip() {
    QTemporaryDir dir;
    const Line::Plan plan = threeRows();
    const std::string path = dir.filePath("p.progress").toStdString();
    {
        Line::Progress p;
        QVERIFY(p.load(path, plan).empty());
        QVERIFY(p.claim(2).empty());
        QCOMPARE(p.nextRow(), 0);   // a claimed row is not offered again
        QVERIFY(p.claim(0).empty());
        QVERIFY(p.markDone(0, "/c/A005-1.json").empty());
        QVERIFY(p.markDone(2, "/c/odd\tname%.json").empty());
        QVERIFY(p.claim(1).empty());
        QVERIFY(p.release(1).empty());
        QVERIFY(!p.claim(3).empty());   // no such row
    }
    QCOMPARE(QString::fromStdString(readAll(path)), QString("tq38-line-progress 1\ndone\tA\t5\t9600\t/c/A005-1.json\n"
                                                            "done\tC%09D%25\t7\t115200\t/c/odd%09name%25.json\n"));
    {
        Line::Progress again;
        QCOMPARE(QString::fromStdString(again.load(path, plan)), QString());
        QVERIFY(again.state(0) == Line::RowState::Done);
        QVERIFY(again.state(1) == Line::RowState::Todo);
        QCOMPARE(QString::fromStdString(again.certificate(2)), QString("/c/odd\tname%.json"));
        QCOMPARE(again.nextRow(), 1);
        QVERIFY(!again.allDone());
    }
    // Rows added to the plan later are todo; the others keep their state.
    const Line::Plan longer =
        Line::ParsePlan("position,address,baud\nA,5,9600\nB,6,19200\n\"C\tD%\",7,115200\nE,8,9600\n");
    Line::Progress grown;
    QCOMPARE(QString::fromStdString(grown.load(path, longer)), QString());
    QCOMPARE(grown.count(Line::RowState::Done), std::size_t(2));
    QVERIFY(grown.state(3) == Line::RowState::Todo);
}

void TestLineProgress::refused_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("says");
    QTest::newRow("empty") << QByteArray("") << "empty (not a progress file";
    QTest::newRow("another file") << QByteArray("position,address,baud\n") << "line 1: not a progress file";
    QTest::newRow("unknown entry") << QByteArray("tq38-line-progress 1\nskipped\tA\t5\t9600\n")
                                   << "line 2: damaged entry";
    QTest::newRow("done without certificate")
        << QByteArray("tq38-line-progress 1\ndone\tA\t5\t9600\n") << "line 2: damaged entry";
    QTest::newRow("bad escape") << QByteArray("tq38-line-progress 1\nclaimed\tA%zz\t5\t9600\n") << "damaged entry";
    QTest::newRow("position gone") << QByteArray("tq38-line-progress 1\nclaimed\tZ\t9\t9600\n")
                                   << "\"Z\" (address 9) is not in the plan any more";
    QTest::newRow("plan's address changed")
        << QByteArray("tq38-line-progress 1\ndone\tA\t4\t9600\tx.json\n")
        << "\"A\" got address 4 at 9600 bit/s, but the plan now says address 5 at 9600 bit/s";
    QTest::newRow("twice") << QByteArray("tq38-line-progress 1\nclaimed\tA\t5\t9600\ndone\tA\t5\t9600\tx\n")
                           << "line 3: the position \"A\" is listed twice";
}

void TestLineProgress::refused() {
    QFETCH(QByteArray, text);
    QFETCH(QString, says);
    QTemporaryDir dir;
    const std::string path = dir.filePath("p.progress").toStdString();
    writeText(path, text.toStdString());
    Line::Progress p;
    const std::string problem = p.load(path, threeRows());
    QVERIFY2(QString::fromStdString(problem).contains(says), problem.c_str());
    QCOMPARE(readAll(path), text.toStdString());   // left as it was
    QCOMPARE(p.nextRow(), -1);
    QCOMPARE(p.rows(), std::size_t(0));
    // Nor is it a regular file: a directory is refused.
    Line::Progress q;
    QVERIFY(QString::fromStdString(q.load(dir.path().toStdString(), threeRows())).contains("not a regular file"));
}

void TestLineProgress::failedSaveKeepsTheState() {
    QTemporaryDir dir;
    const Line::Plan plan = threeRows();
    const std::string path = dir.filePath("p.progress").toStdString();
    Line::Progress p;
    QVERIFY(p.load(path, plan).empty());
    // The file the new text goes to first cannot be made.
    QVERIFY(QDir().mkdir(QString::fromStdString(path + ".part" + std::to_string(getpid()))));
    const std::string problem = p.claim(0);
    QVERIFY2(problem.find("cannot write the progress file") != std::string::npos, problem.c_str());
    QVERIFY(p.state(0) == Line::RowState::Todo);   // not claimed in memory either
    QVERIFY(!QFile::exists(QString::fromStdString(path)));
}

void TestLineProgress::oneProgramAtATime() {
    QTemporaryDir dir;
    const Line::Plan plan = threeRows();
    const std::string path = dir.filePath("p.progress").toStdString();
    auto first = std::make_unique<Line::Progress>();
    QVERIFY(first->load(path, plan).empty());
    QVERIFY(first->claim(0).empty());
    Line::Progress second;
    QCOMPARE(QString::fromStdString(second.load(path, plan)),
             QString::fromStdString(path + ": another program works on this plan"));
    QVERIFY(!second.claim(0).empty());   // nothing written by the one refused
    QVERIFY(readAll(path).find("claimed\tA") != std::string::npos);
    first.reset();   // the lock goes with it
    QCOMPARE(QString::fromStdString(second.load(path, plan)), QString());
    QVERIFY(second.state(0) == Line::RowState::Claimed);
}

void TestLineProgress::decide_data() {
    QTest::addColumn<QString>("progress");   // the rows' states, t c d
    QTest::addColumn<int>("address");
    QTest::addColumn<bool>("takeAsNew");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("row");
    QTest::newRow("fresh module") << "ttt" << 1 << false << "commission" << 0;
    QTest::newRow("fresh module, a row claimed") << "ctt" << 1 << false << "commission" << 1;
    QTest::newRow("the claimed row's module is back") << "dct" << 6 << false << "resume" << 1;
    QTest::newRow("a done row's module") << "dtt" << 5 << false << "done" << 0;
    QTest::newRow("the operator says it is new") << "dtt" << 5 << true << "commission" << 1;
    QTest::newRow("at a todo row's address: taken as fresh") << "dtt" << 7 << false << "commission" << 1;
    QTest::newRow("every row done") << "ddd" << 1 << false << "plan done" << -1;
    QTest::newRow("the rest claimed") << "dcc" << 1 << false << "plan done" << -1;
}

void TestLineProgress::decide() {
    QFETCH(QString, progress);
    QFETCH(int, address);
    QFETCH(bool, takeAsNew);
    QFETCH(QString, kind);
    QFETCH(int, row);
    QTemporaryDir dir;
    const Line::Plan plan = threeRows();
    Line::Progress p;
    QVERIFY(p.load(dir.filePath("p").toStdString(), plan).empty());
    for (int r = 0; r < progress.size(); ++r) {
        if (progress[r] != 't') QVERIFY(p.claim(r).empty());
        if (progress[r] == 'd') QVERIFY(p.markDone(r, "c.json").empty());
    }
    const Line::Decision d = Line::Decide(p, address, takeAsNew);
    const char* names[] = {"commission", "resume", "done", "plan done"};
    QCOMPARE(QString(names[static_cast<int>(d.kind)]), kind);
    QCOMPARE(d.row, row);
}

// A line of modules driven by a child process that kills itself at one step
// boundary; a second child then goes on from the progress file. The parent
// plays the modules: each reaches the port with the factory address 1 (not
// in the plan), and takes the address the child gives it. The child tells
// the parent of every address before it sends it.
namespace {

struct World {
    int module = 1;    // the module on the port
    int address = 1;   // its station address
};

// Runs the line in a child; returns its messages ("give M A", "next") and
// whether it was killed.
std::vector<std::string> runLine(const std::string& dir, const Line::Plan& plan, World world, int killAt,
                                 bool& killed) {
    int fds[2];
    if (pipe(fds) != 0) qFatal("pipe");
    const pid_t pid = fork();
    if (pid == 0) {
        ::close(fds[0]);
        const auto tell = [&](const std::string& m) {
            const std::string line = m + "\n";
            if (::write(fds[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(3);
        };
        int steps = 0;
        const auto step = [&] {
            if (++steps == killAt) ::raise(SIGKILL);
        };
        Line::Progress p;
        if (!p.load(dir + "/plan.csv.progress", plan).empty()) _exit(4);
        p.setSaveHook([&](FileOut::Stage) { step(); });
        for (int arrivals = 0; arrivals < 10; ++arrivals) {
            step();   // a module answers
            const Line::Decision what = Line::Decide(p, world.address);
            const int row = what.row;
            if (what.kind == Line::Decision::Kind::PlanDone) break;
            if (what.kind == Line::Decision::Kind::AlreadyDone) {
                // Done before the kill: it is reported, and the operator takes it off.
                tell("next");
                world = {world.module + 1, 1};
                continue;
            }
            if (what.kind == Line::Decision::Kind::Commission && !p.claim(static_cast<std::size_t>(row)).empty())
                _exit(6);
            step();
            const int address = plan.rows[static_cast<std::size_t>(row)].address;
            tell("give " + std::to_string(world.module) + " " + std::to_string(address));
            world.address = address;
            step();   // the module has its address
            step();   // verified
            Line::CertificateData c;
            c.address = world.address;
            c.pass = true;
            c.time = {1798959012000LL, 0};
            const Line::WrittenCertificate w = Line::WriteCertificate(dir, c);
            if (!w.problem.empty()) _exit(7);
            step();   // certificate written
            if (!p.markDone(static_cast<std::size_t>(row), w.json).empty()) _exit(8);
            step();
            tell("next");
            world = {world.module + 1, 1};
        }
        _exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    if (!killed && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) qFatal("the line's child failed: %d", status);
    std::vector<std::string> messages;
    std::size_t at = 0, nl;
    while ((nl = out.find('\n', at)) != std::string::npos) {
        messages.push_back(out.substr(at, nl - at));
        at = nl + 1;
    }
    return messages;
}

}   // namespace

void TestLineProgress::killedAtEachStep_data() {
    QTest::addColumn<bool>("swapped");
    QTest::newRow("the interrupted module stays on the port") << false;
    QTest::newRow("the operator puts the next module on") << true;
}

void TestLineProgress::killedAtEachStep() {
    QFETCH(bool, swapped);
    const Line::Plan plan = threeRows();
    int boundaries = 0;
    for (int killAt = 1;; ++killAt) {
        QTemporaryDir dir;
        const std::string d = dir.path().toStdString();
        World world;
        std::map<int, std::set<int>> givenTo;   // address -> modules it was sent to
        bool killed = false;
        bool gaveInterrupted = false;
        const auto follow = [&](const std::vector<std::string>& messages) {
            for (const std::string& m : messages) {
                int module = 0, address = 0;
                if (std::sscanf(m.c_str(), "give %d %d", &module, &address) == 2) {
                    givenTo[address].insert(module);
                    world.address = address;
                    gaveInterrupted = true;
                } else {
                    world = {world.module + 1, 1};
                    gaveInterrupted = false;
                }
            }
        };
        follow(runLine(d, plan, world, killAt, killed));
        if (!killed) break;   // past the last boundary
        ++boundaries;
        const QByteArray tag = "killed at step " + QByteArray::number(killAt);

        std::map<int, std::string> done;
        {
            Line::Progress after;   // let go before the line goes on
            QVERIFY2(after.load(d + "/plan.csv.progress", plan).empty(), tag);
            for (std::size_t r = 0; r < after.rows(); ++r) {
                if (after.state(r) != Line::RowState::Done) continue;
                done[static_cast<int>(r)] = after.certificate(r);
                QVERIFY2(QFile::exists(QString::fromStdString(after.certificate(r))), tag);   // never done without it
            }
        }
        const bool interruptedGotAddress = gaveInterrupted;
        if (swapped) world = {world.module + 1, 1};

        bool again = false;
        follow(runLine(d, plan, world, 0, again));
        QVERIFY2(!again, tag);
        Line::Progress end;
        QVERIFY2(end.load(d + "/plan.csv.progress", plan).empty(), tag);
        for (const auto& [row, cert] : done) {
            QVERIFY2(end.state(static_cast<std::size_t>(row)) == Line::RowState::Done, tag);
            QCOMPARE(end.certificate(static_cast<std::size_t>(row)), cert);
        }
        for (const auto& [address, modules] : givenTo)
            QVERIFY2(modules.size() == 1, tag + ": an address went to two modules");
        // Only a row whose module may have its address and went away waits for the operator.
        QVERIFY2(end.count(Line::RowState::Claimed) <= 1, tag);
        if (!swapped && interruptedGotAddress) QVERIFY2(end.allDone(), tag);
        QCOMPARE(end.count(Line::RowState::Todo), std::size_t(0));
    }
    // Every module passes 10 boundaries: 3 modules and the last look for a fourth.
    QCOMPARE(boundaries, 31);
}

QTEST_APPLESS_MAIN(TestLineProgress)
#include "test_lineprogress.moc"
