// tq38sim in real time as a process: its options, the signals that end it,
// commands on stdin and its end, and a background job that leaves the
// terminal alone.
#include "SimE2E.h"

#include <termios.h>

class TestTq38SimProcessE2E : public QObject {
    Q_OBJECT
private slots:
    void signalsEndCleanly_data();
    void signalsEndCleanly();
    void stdinCommands();
    void stdinEof();
    void backgroundJob_data();
    void backgroundJob();
    void typingNeverStallsAnswers();
    void badOptions_data();
    void badOptions();
};

namespace {

// tq38sim started with & from an interactive shell: a session of its own on a
// terminal (a pseudo-terminal whose master the test types on), tq38sim in a
// process group that is not the terminal's foreground group, with the
// terminal as its standard input. A forked session leader plays the shell:
// it brings the job to the foreground as bash's fg does (the terminal to the
// job's group, then SIGCONT when the job was stopped) and ends with the job's
// exit code.
class TerminalJob {
public:
    ~TerminalJob() {
        if (m_shell > 0 && !ended() && m_sim > 0) ::kill(m_sim, SIGKILL);
        closeFd(m_toShell);   // the shell then waits for the job and ends
        if (m_shell > 0 && !ended()) ::waitpid(m_shell, &m_status, 0);
        closeFd(m_out);
        closeFd(m_terminal);
    }

    bool start(const QStringList& args, int deadlineMs = 10000) {
        m_terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_terminal < 0 || ::grantpt(m_terminal) != 0 || ::unlockpt(m_terminal) != 0) return false;
        const std::string tty = ::ptsname(m_terminal);
        int out[2], toShell[2], fromShell[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(toShell, O_CLOEXEC) != 0 || ::pipe2(fromShell, O_CLOEXEC) != 0)
            return false;
        // Everything the children need is made before fork().
        const std::string program = SimProcess::program().toStdString();
        std::vector<std::string> words{program};
        for (const QString& a : args) words.push_back(a.toStdString());
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);

        m_shell = ::fork();
        if (m_shell == 0) {
            for (int fd : {m_terminal, out[0], toShell[1], fromShell[0]}) ::close(fd);
            runShell(tty.c_str(), argv.data(), out[1], toShell[0], fromShell[1]);
        }
        ::close(out[1]);
        ::close(toShell[0]);
        ::close(fromShell[1]);
        m_out = out[0];
        m_toShell = toShell[1];
        const bool gotPid = readAll(fromShell[0], &m_sim, sizeof m_sim, deadlineMs);
        ::close(fromShell[0]);
        if (m_shell < 0 || !gotPid) return false;
        QByteArray line;
        char c = 0;
        while (line.size() < 256 && readAll(m_out, &c, 1, deadlineMs) && c != '\n') line.append(c);
        m_device = QString::fromLocal8Bit(line);
        return c == '\n' && !m_device.isEmpty();
    }
    QString device() const { return m_device; }
    // Types on the terminal.
    bool type(const QByteArray& text) { return ::write(m_terminal, text.constData(), text.size()) == text.size(); }
    bool foreground(bool wasStopped) { return ::write(m_toShell, wasStopped ? "c" : "f", 1) == 1; }
    // The terminal's input left raw by an earlier program: a read returns once
    // 255 bytes are in, or 25.5 s after the last one.
    bool rawSlowInput() {
        const int slave = ::open(::ptsname(m_terminal), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios t {};
        const bool ok = slave >= 0 && ::tcgetattr(slave, &t) == 0;
        t.c_lflag &= ~static_cast<tcflag_t>(ICANON);
        t.c_cc[VMIN] = 255;
        t.c_cc[VTIME] = 255;
        const bool set = ok && ::tcsetattr(slave, TCSANOW, &t) == 0;
        if (slave >= 0) ::close(slave);
        return set;
    }
    // True once the job has not run for 50 ms: it waits with nothing due (its
    // answers are out), and only a signal or a look of its own at the
    // terminal wakes it. Two calls in a row never make the 50 ms.
    bool settled() {
        QFile f(QString("/proc/%1/status").arg(m_sim));
        if (!f.open(QIODevice::ReadOnly)) return false;
        qint64 switches = 0;
        for (const QByteArray& line : f.readAll().split('\n')) {
            if (line.contains("ctxt_switches:")) switches += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
        }
        if (switches != m_switches || !m_quietSince.isValid()) {
            m_switches = switches;
            m_quietSince.start();
            return false;
        }
        return m_quietSince.elapsed() >= 50;
    }
    // SIGTSTP to the job, as Ctrl+Z in the foreground would send.
    bool suspend() { return m_sim > 0 && ::kill(m_sim, SIGTSTP) == 0; }
    // The job's state in /proc: 'T' when stopped.
    char state() const { return procStat(m_sim).value(0, "?").at(0); }
    // Whether the job has ended (a stopped job has not).
    bool ended() {
        if (m_shell > 0 && !m_ended) m_ended = ::waitpid(m_shell, &m_status, WNOHANG) == m_shell;
        return m_ended;
    }
    // The job's exit code once ended; -1 when a signal ended it.
    int exitCode() const { return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1; }

private:
    [[noreturn]] static void runShell(const char* tty, char** argv, int out, int commands, int pidTo) {
        ::setsid();
        const int term = ::open(tty, O_RDWR);   // the session's controlling terminal
        if (term < 0 || ::ioctl(term, TIOCSCTTY, 0) != 0) ::_exit(120);
        const pid_t sim = ::fork();
        if (sim == 0) {
            ::setpgid(0, 0);   // a job of its own, not in the foreground
            ::dup2(term, STDIN_FILENO);
            ::dup2(out, STDOUT_FILENO);
            for (int fd : {term, out, commands, pidTo}) ::close(fd);
            ::execv(argv[0], argv);
            ::_exit(127);
        }
        ::setpgid(sim, sim);
        [[maybe_unused]] ssize_t n = ::write(pidTo, &sim, sizeof sim);
        char c = 0;
        if (::read(commands, &c, 1) == 1 && (c == 'f' || c == 'c')) {
            ::tcsetpgrp(term, sim);
            if (c == 'c') ::kill(-sim, SIGCONT);
        }
        int status = 0;
        while (::waitpid(sim, &status, 0) < 0 && errno == EINTR) {
        }
        ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 121);
    }
    static bool readAll(int fd, void* to, std::size_t size, int deadlineMs) {
        auto* p = static_cast<char*>(to);
        QElapsedTimer t;
        t.start();
        while (size > 0) {
            const qint64 left = deadlineMs - t.elapsed();
            pollfd pfd{fd, POLLIN, 0};
            if (left <= 0 || ::poll(&pfd, 1, static_cast<int>(left)) <= 0) return false;
            const ssize_t n = ::read(fd, p, size);
            if (n <= 0) return false;
            p += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }
    static void closeFd(int& fd) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }

    int m_terminal = -1;
    int m_out = -1;
    int m_toShell = -1;
    pid_t m_shell = -1;
    pid_t m_sim = -1;
    int m_status = 0;
    bool m_ended = false;
    qint64 m_switches = -1;
    QElapsedTimer m_quietSince;   // since the count of context switches last changed
    QString m_device;
};

}   // namespace

void TestTq38SimProcessE2E::signalsEndCleanly_data() {
    QTest::addColumn<int>("sig");
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
}

void TestTq38SimProcessE2E::signalsEndCleanly() {
    QFETCH(int, sig);
    QTemporaryDir dir;
    const QString link = dir.filePath("com9");
    SimProcess sim;
    QVERIFY(sim.start({"--link", link}));
    QVERIFY(QFileInfo(link).isSymLink());
    ::kill(static_cast<pid_t>(sim.process().processId()), sig);
    QVERIFY(sim.process().waitForFinished(10000));
    QCOMPARE(sim.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.process().exitCode(), 0);
    QVERIFY(!QFileInfo(link).isSymLink());
}

void TestTq38SimProcessE2E::stdinCommands() {
    SimProcess sim;
    QVERIFY(sim.start({}));
    Port port;
    QVERIFY(port.open(sim.device()));
    QVERIFY(port.setRate(9600));
    QCOMPARE(hex(port.transact("00 03 00 00 00 01", 7)), rep("00 03 02 00 00"));

    sim.command("in 2 1\n");
    QTRY_VERIFY_WITH_TIMEOUT(sim.log().contains("in 2 = 1"), 5000);
    QCOMPARE(hex(port.transact("00 03 00 00 00 01", 7)), rep("00 03 02 00 02"));
    QCOMPARE(hex(port.transact("00 03 00 29 00 01", 7)), rep("00 03 02 00 01"));

    sim.command("relay 6 1\n");
    QTRY_VERIFY_WITH_TIMEOUT(sim.log().contains("relay 6 = 1"), 5000);
    QCOMPARE(hex(port.transact("00 03 00 41 00 01", 7)), rep("00 03 02 00 01"));

    for (const char* bad : {"bogus\n", "in 5 1\n", "in 1 2\n", "relay 0 1\n", "in 1\n", "in 1 1 1\n"}) {
        sim.command(bad);
        const QString shown = QString::fromLatin1(bad).trimmed();
        QTRY_VERIFY_WITH_TIMEOUT(sim.log().contains("error: unknown command \"" + shown + "\""), 5000);
    }
    QCOMPARE(sim.process().state(), QProcess::Running);
    QCOMPARE(hex(port.transact("00 03 00 00 00 01", 7)), rep("00 03 02 00 02"));

    sim.command("quit\n");
    QVERIFY(sim.process().waitForFinished(10000));
    QCOMPARE(sim.process().exitCode(), 0);
}

void TestTq38SimProcessE2E::stdinEof() {
    // Default: the end of stdin does not end the module.
    SimProcess keep;
    QVERIFY(keep.start({}));
    keep.process().closeWriteChannel();
    Port port;
    QVERIFY(port.open(keep.device()));
    QVERIFY(port.setRate(9600));
    QCOMPARE(hex(port.transact("00 03 00 00 00 01", 7)), rep("00 03 02 00 00"));
    QCOMPARE(keep.process().state(), QProcess::Running);

    SimProcess ends;
    QVERIFY(ends.start({"--exit-on-eof"}));
    ends.process().closeWriteChannel();
    QVERIFY(ends.process().waitForFinished(10000));
    QCOMPARE(ends.process().exitCode(), 0);
}

void TestTq38SimProcessE2E::backgroundJob_data() {
    QTest::addColumn<bool>("stopped");
    QTest::newRow("fg of a running job: the terminal alone") << false;
    QTest::newRow("fg of a stopped job: the terminal, then SIGCONT") << true;
}

void TestTq38SimProcessE2E::backgroundJob() {
    // What is typed at the terminal belongs to the shell: a job in the
    // background neither stops on it nor reads it, and keeps answering.
    QFETCH(bool, stopped);
    TerminalJob job;
    QVERIFY(job.start({"--quiet"}));
    Port port;
    QVERIFY(port.open(job.device()));
    QVERIFY(port.setRate(9600));
    QCOMPARE(hex(port.transact("00 03 00 00 00 01", 7)), rep("00 03 02 00 00"));
    QVERIFY(job.type("quit\n"));
    QCOMPARE(hex(port.transact("00 03 00 00 00 01", 7)), rep("00 03 02 00 00"));
    QVERIFY(!job.ended());
    if (stopped) {
        QVERIFY(job.suspend());
        QTRY_COMPARE_WITH_TIMEOUT(job.state(), 'T', 5000);
    }
    // In the foreground it reads the terminal: the line still waiting there ends it.
    QTRY_VERIFY_WITH_TIMEOUT(job.settled(), 5000);
    QVERIFY(job.foreground(stopped));
    QTRY_VERIFY_WITH_TIMEOUT(job.ended(), 10000);
    QCOMPARE(job.exitCode(), 0);
}

// A command being typed in the foreground never holds the line up: the
// simulator reads only what its terminal has, whatever the terminal's mode,
// and answers on time while the rest of the line is still to come.
void TestTq38SimProcessE2E::typingNeverStallsAnswers() {
    TerminalJob job;
    QVERIFY(job.start({"--quiet"}));
    QVERIFY(job.rawSlowInput());
    QVERIFY(job.foreground(false));
    Port port;
    QVERIFY(port.open(job.device()));
    QVERIFY(port.setRate(9600));
    QCOMPARE(hex(port.transact("00 03 00 00 00 01", 7)), rep("00 03 02 00 00"));
    QVERIFY(job.type("in 2"));   // half a command
    // Settled: no context switch for 50 ms; a loaded machine (other tests,
    // sanitizers) may take a while to show that. Once seen it holds, however
    // often the macro looks again.
    bool settled = false;
    QTRY_VERIFY_WITH_TIMEOUT(settled = settled || job.settled(), 30000);
    QCOMPARE(hex(port.transact("00 03 00 00 00 01", 7)), rep("00 03 02 00 00"));
    QVERIFY(job.type(" 1\n"));
    QTRY_COMPARE_WITH_TIMEOUT(hex(port.transact("00 03 00 00 00 01", 7)), rep("00 03 02 00 02"), 5000);
}

void TestTq38SimProcessE2E::badOptions_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::newRow("bus station 0") << QStringList{"--bus", "0,1"} << "distinct station addresses 1..247";
    QTest::newRow("bus station 248") << QStringList{"--bus", "1,248"} << "distinct station addresses 1..247";
    QTest::newRow("bus twice the same") << QStringList{"--bus", "3,3"} << "distinct station addresses 1..247";
    QTest::newRow("bus trailing comma") << QStringList{"--bus", "1,"} << "a list of station addresses";
    QTest::newRow("bus empty") << QStringList{"--bus", ""} << "a list of station addresses";
    QTest::newRow("bus and address") << QStringList{"--bus", "1,2", "--address", "3"} << "exclude each other";
    QTest::newRow("bus and mute") << QStringList{"--bus", "1,2", "--mute"} << "exclude each other";
    QTest::newRow("drop 101") << QStringList{"--drop", "101"} << "a share in percent, 0..100";
    QTest::newRow("corrupt letters") << QStringList{"--corrupt", "ten"} << "a share in percent, 0..100";
    QTest::newRow("drop and corrupt over 100") << QStringList{"--drop", "60", "--corrupt", "50"} << "exceed 100";
    QTest::newRow("seed negative") << QStringList{"--seed", "-1"} << "--seed";
    QTest::newRow("seed past 32 bits") << QStringList{"--seed", "0x100000000"} << "--seed";
    QTest::newRow("address with a sign") << QStringList{"--address", "+1"} << "value for --address";
    QTest::newRow("inputs 0x alone") << QStringList{"--inputs", "0x"} << "value for --inputs";
    QTest::newRow("baud with a space") << QStringList{"--baud", "9600 "} << "value for --baud";
    QTest::newRow("tcp port 70000") << QStringList{"--tcp", "70000"} << "--tcp";
    QTest::newRow("modbus-tcp port 70000") << QStringList{"--modbus-tcp", "70000"} << "--modbus-tcp";
    QTest::newRow("no-pty without tcp") << QStringList{"--no-pty"} << "--no-pty needs --tcp";
    QTest::newRow("no-pty with link") << QStringList{"--tcp", "0", "--no-pty", "--link", "/tmp/x"}
                                      << "--link needs the pseudo-terminal";
}

void TestTq38SimProcessE2E::badOptions() {
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    QProcess p;
    p.start(SimProcess::program(), args);
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitCode(), 2);
    QVERIFY(p.readAllStandardOutput().isEmpty());
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    QVERIFY2(err.contains(message), qPrintable(err));
}

QTEST_GUILESS_MAIN(TestTq38SimProcessE2E)
#include "test_tq38sim_process_e2e.moc"
