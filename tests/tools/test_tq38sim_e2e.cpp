// tq38sim in real time on its pseudo-terminal: answers at its rate only,
// switches rate after a baud write, keeps its link, takes stdin commands
// (and leaves the terminal alone as a background job), takes numbers in hex;
// several modules on one line, the adapter's echo, noise, answer faults and
// the TCP link of a device server.
#include "FrameCodec.h"
#include "PtySpeed.h"
#include "SimProcess.h"
#include "SimTcp.h"

#include <QtTest>

#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

QString hex(const ByteArray& b) { return QString::fromStdString(FrameCodec::GetHEXString(b)); }
ByteArray frame(const char* text) { return FrameCodec::GetFrameForHexString(text); }
QString rep(const char* payload) { return hex(frame(payload)); }

qint64 msSince(const QElapsedTimer& t) { return t.elapsed(); }

// A client of the simulated line: the test's side of the pseudo-terminal.
class Port {
public:
    ~Port() { close(); }
    bool open(const QString& path) {
        m_fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        return m_fd >= 0;
    }
    // A raw TCP connection to "tcp://127.0.0.1:PORT".
    bool connect(const QString& url) {
        const QString prefix = "tcp://127.0.0.1:";
        if (!url.startsWith(prefix)) return false;
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<quint16>(url.mid(prefix.size()).toUInt()));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return m_fd >= 0 && ::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    // True when the far end closed the connection within the deadline.
    bool closedByPeer(int deadlineMs) {
        pollfd p{m_fd, POLLIN, 0};
        std::uint8_t b = 0;
        return poll(&p, 1, deadlineMs) == 1 && ::read(m_fd, &b, 1) == 0;
    }
    void close() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }
    // Standard rates through termios, others as numeric rates.
    bool setRate(int rate) {
        termios t{};
        if (tcgetattr(m_fd, &t) != 0) return false;
        cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        speed_t s = 0;
        switch (rate) {
        case 300: s = B300; break;
        case 1200: s = B1200; break;
        case 9600: s = B9600; break;
        case 19200: s = B19200; break;
        case 57600: s = B57600; break;
        case 115200: s = B115200; break;
        default: break;
        }
        if (s) {
            cfsetispeed(&t, s);
            cfsetospeed(&t, s);
            return tcsetattr(m_fd, TCSANOW, &t) == 0;
        }
        return tcsetattr(m_fd, TCSANOW, &t) == 0 && setPtyLineRate(m_fd, rate);
    }
    bool send(const ByteArray& bytes) {
        return ::write(m_fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    // Reads until n bytes have come or the deadline has passed.
    ByteArray receive(std::size_t n, int deadlineMs) {
        ByteArray out;
        QElapsedTimer t;
        t.start();
        while (out.size() < n) {
            const qint64 left = deadlineMs - t.elapsed();
            if (left <= 0) break;
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            std::uint8_t buf[256];
            const ssize_t got = ::read(m_fd, buf, sizeof buf);
            if (got > 0) out.insert(out.end(), buf, buf + got);
        }
        return out;
    }
    ByteArray transact(const char* request, std::size_t replyLen, int deadlineMs = 5000) {
        if (!send(frame(request))) return {};
        return receive(replyLen, deadlineMs);
    }

private:
    int m_fd = -1;
};

// Station 0 on a bus: the answers overlap; neither the first seven bytes
// (an answer's length) nor everything that came pass the CRC.
bool overlapping(Port& port) {
    ByteArray got = port.transact("00 03 00 01 00 01", 7);
    const ByteArray tail = port.receive(64, 300);   // a byte the stagger adds, if any
    got.insert(got.end(), tail.begin(), tail.end());
    qInfo("station 0 answered by all: %s", qPrintable(hex(got)));
    return got.size() >= 7 && !FrameCodec::CheckCRC(got, 7) &&
           !FrameCodec::CheckCRC(got, static_cast<std::int16_t>(got.size()));
}

// The fields of /proc/PID/stat from field 3 (the state) on; empty when the
// process is gone.
QList<QByteArray> procStat(qint64 pid) {
    QFile f(QString("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray s = f.readAll();
    return s.mid(s.lastIndexOf(')') + 2).split(' ');
}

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
    // True once the job has not run since the previous call: it waits with
    // nothing due (its answers are out), and only a signal or a look of its
    // own at the terminal wakes it.
    bool settled() {
        QFile f(QString("/proc/%1/status").arg(m_sim));
        if (!f.open(QIODevice::ReadOnly)) return false;
        qint64 switches = 0;
        for (const QByteArray& line : f.readAll().split('\n')) {
            if (line.contains("ctxt_switches:")) switches += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
        }
        const bool same = switches == m_switches;
        m_switches = switches;
        return same;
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
    QString m_device;
};

// CPU time (user + system) of a process in seconds, from /proc.
double cpuSeconds(qint64 pid) {
    const QList<QByteArray> fields = procStat(pid);
    if (fields.isEmpty()) return -1;
    // utime and stime are fields 14 and 15.
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / sysconf(_SC_CLK_TCK);
}

}   // namespace

class TestTq38SimE2E : public QObject {
    Q_OBJECT
private slots:
    void answersAtItsRate_data();
    void answersAtItsRate();
    void silentAtOtherRate_data();
    void silentAtOtherRate();
    void baudSwitch();
    void standardRateIsStandard_data();
    void standardRateIsStandard();
    void hangUpAfter();
    void stall();
    void exceptionReply();
    void numberForms_data();
    void numberForms();
    void link();
    void linkRefusesRegularFile();
    void signalsEndCleanly_data();
    void signalsEndCleanly();
    void stdinCommands();
    void stdinEof();
    void backgroundJob_data();
    void backgroundJob();
    void clientReopens();
    void outputPaced();
    void idleCpu();
    void bus();
    void echo_data();
    void echo();
    void faults_data();
    void faults();
    void lateAnswers();
    void noiseSeeded();
    void tcpLink();
    void tcpBesidesPty();
    void tcpIdleClientReplaced();
    void badOptions_data();
    void badOptions();
};

void TestTq38SimE2E::answersAtItsRate_data() {
    QTest::addColumn<int>("rate");
    QTest::newRow("default 9600") << 0;
    QTest::newRow("300") << 300;
    QTest::newRow("43000 (numeric rate)") << 43000;
    QTest::newRow("56000 (numeric rate)") << 56000;
    QTest::newRow("115200") << 115200;
}

void TestTq38SimE2E::answersAtItsRate() {
    QFETCH(int, rate);
    SimProcess sim;
    QStringList args{"--relays", "0x21", "--inputs", "5", "--address", "7"};
    if (rate) args << "--baud" << QString::number(rate);
    QVERIFY(sim.start(args));
    Port port;
    QVERIFY(port.open(sim.device()));
    QVERIFY(port.setRate(rate ? rate : 9600));
    const int code = rate == 300 ? 0 : rate == 43000 ? 8 : rate == 56000 ? 9 : rate == 115200 ? 11 : 5;

    const ByteArray probe = port.transact("00 03 00 00 00 05", 15);
    QCOMPARE(hex(probe),
             rep(QString::asprintf("00 03 0A 00 05 00 07 00 21 00 %02X 00 00", code).toLatin1().constData()));
    QCOMPARE(hex(port.transact("00 03 00 3C 00 01", 7)), rep("00 03 02 00 01"));
    QCOMPARE(hex(port.transact("07 03 00 41 00 01", 7)), rep("07 03 02 00 01"));
    QCOMPARE(hex(port.transact("00 06 00 3d 00 01", 8)), rep("00 06 00 3d 00 01"));
    QCOMPARE(hex(port.transact("00 03 00 02 00 01", 7)), rep("00 03 02 00 23"));
    QTRY_VERIFY_WITH_TIMEOUT(sim.log().contains("TX " + rep("00 03 02 00 23")), 5000);
    QVERIFY(sim.log().contains("RX " + hex(frame("00 03 00 00 00 05"))));
}

void TestTq38SimE2E::silentAtOtherRate_data() {
    QTest::addColumn<int>("module");
    QTest::addColumn<int>("host");
    QTest::newRow("9600 vs 19200") << 9600 << 19200;
    QTest::newRow("9600 vs 7200 (numeric)") << 9600 << 7200;
    QTest::newRow("56000 vs 57600") << 56000 << 57600;
    QTest::newRow("115200 vs 9600") << 115200 << 9600;
}

void TestTq38SimE2E::silentAtOtherRate() {
    QFETCH(int, module);
    QFETCH(int, host);
    SimProcess sim;
    QVERIFY(sim.start({"--baud", QString::number(module)}));
    Port port;
    QVERIFY(port.open(sim.device()));
    QVERIFY(port.setRate(host));
    QVERIFY(port.send(frame("00 03 00 3C 00 01")));
    const QString dropped = QString("DROP line rate %1, module at %2").arg(host).arg(module);
    QTRY_VERIFY_WITH_TIMEOUT(sim.log().contains(dropped), 5000);
    QVERIFY(port.receive(1, 300).empty());

    // The same request at the module's rate is answered.
    QVERIFY(port.setRate(module));
    QCOMPARE(hex(port.transact("00 03 00 3C 00 01", 7)), rep("00 03 02 00 00"));
}

void TestTq38SimE2E::baudSwitch() {
    SimProcess sim;
    QVERIFY(sim.start({}));
    Port port;
    QVERIFY(port.open(sim.device()));
    QVERIFY(port.setRate(9600));
    // Answered at the old rate ...
    QCOMPARE(hex(port.transact("00 06 00 03 00 0B", 8)), rep("00 06 00 03 00 0B"));
    QTRY_VERIFY_WITH_TIMEOUT(sim.log().contains("module now at 115200"), 5000);
    // ... then only the new one.
    QVERIFY(port.send(frame("00 03 00 03 00 01")));
    QTRY_VERIFY_WITH_TIMEOUT(sim.log().contains("DROP line rate 9600, module at 115200"), 5000);
    QVERIFY(port.receive(1, 300).empty());
    QVERIFY(port.setRate(115200));
    QCOMPARE(hex(port.transact("00 03 00 03 00 01", 7)), rep("00 03 02 00 0B"));
    // A numeric rate and back.
    QCOMPARE(hex(port.transact("00 06 00 03 00 08", 8)), rep("00 06 00 03 00 08"));
    QVERIFY(port.setRate(43000));
    QCOMPARE(hex(port.transact("00 03 00 03 00 01", 7)), rep("00 03 02 00 08"));
}

void TestTq38SimE2E::standardRateIsStandard_data() {
    QTest::addColumn<int>("rate");
    QTest::addColumn<uint>("speed");
    QTest::newRow("9600") << 9600 << uint(B9600);
    QTest::newRow("115200") << 115200 << uint(B115200);
    // A numeric rate reads as the kernel's numeric-rate marker (BOTHER, the CBAUDEX bit alone).
    QTest::newRow("43000") << 43000 << uint(CBAUDEX);
}

// A standard rate is set with its B constant, so that programs reading the
// termios settings (Wine's serial driver) understand it; only others are numeric.
void TestTq38SimE2E::standardRateIsStandard() {
    QFETCH(int, rate);
    QFETCH(uint, speed);
    SimProcess sim;
    QVERIFY(sim.start({"--baud", QString::number(rate)}));
    const int fd = ::open(sim.device().toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(fd >= 0);
    termios t{};
    const bool read = tcgetattr(fd, &t) == 0;
    ::close(fd);
    QVERIFY(read);
    QCOMPARE(uint(cfgetospeed(&t)), speed);
}

void TestTq38SimE2E::hangUpAfter() {
    SimProcess sim;
    QVERIFY(sim.start({"--hang-up-after", "1"}));
    Port port;
    QVERIFY(port.open(sim.device()));
    QVERIFY(port.setRate(9600));
    QCOMPARE(hex(port.transact("00 03 00 3C 00 01", 7)), rep("00 03 02 00 00"));
    // The next request closes the line: the module ends, the client sees a hang-up.
    QVERIFY(port.send(frame("00 03 00 3C 00 01")));
    QVERIFY(sim.process().waitForFinished(10000));
    QCOMPARE(sim.process().exitCode(), 0);
    QVERIFY(sim.log().contains("hang-up: closing the line after 1 answers"));
    QVERIFY(port.receive(1, 200).empty());
}

void TestTq38SimE2E::stall() {
    SimProcess sim;
    QVERIFY(sim.start({"--stall"}));
    const int fd = ::open(sim.device().toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(fd >= 0);
    // Nothing is read: the line takes a bounded amount, then no more.
    const std::vector<std::uint8_t> block(4096, 0x55);
    long total = 0;
    ssize_t n = 0;
    while ((n = ::write(fd, block.data(), block.size())) > 0 && total < (16L << 20)) total += n;
    const int err = errno;
    ::close(fd);
    QCOMPARE(n, ssize_t(-1));
    QCOMPARE(err, EAGAIN);
    QVERIFY2(total < (1L << 20), qPrintable(QString::number(total)));
    QCOMPARE(sim.process().state(), QProcess::Running);
    QVERIFY(!sim.log().contains("RX"));
}

void TestTq38SimE2E::exceptionReply() {
    SimProcess sim;
    QVERIFY(sim.start({}));
    Port port;
    QVERIFY(port.open(sim.device()));
    QVERIFY(port.setRate(9600));
    QCOMPARE(hex(port.transact("00 03 00 05 00 01", 5)), rep("00 83 02"));
    QCOMPARE(hex(port.transact("00 06 00 3c 00 02", 5)), rep("00 86 03"));
    QCOMPARE(hex(port.transact("00 04 00 00 00 01", 5)), rep("00 84 01"));
    // Another station and garbage get no answer; the module still answers afterwards.
    QVERIFY(port.send(frame("05 03 00 3C 00 01")));
    QTRY_VERIFY_WITH_TIMEOUT(sim.log().contains("DROP other station 5"), 5000);
    QVERIFY(port.send(ByteArray{0x11, 0x22, 0x33, 0x44, 0x55}));
    QTRY_VERIFY_WITH_TIMEOUT(sim.log().contains("DROP bad CRC"), 5000);
    QVERIFY(port.receive(1, 200).empty());
    QCOMPARE(hex(port.transact("00 03 00 3C 00 01", 7)), rep("00 03 02 00 00"));
}

void TestTq38SimE2E::numberForms_data() {
    // Numbers are decimal, leading zeros and all, or hexadecimal after 0x.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("reply");
    QTest::newRow("inputs 0x5") << QStringList{"--inputs", "0x5"} << "00 03 00 00 00 01"
                                << "00 03 02 00 05";
    QTest::newRow("inputs 0X0f") << QStringList{"--inputs", "0X0f"} << "00 03 00 00 00 01"
                                 << "00 03 02 00 0F";
    QTest::newRow("inputs 010 is ten") << QStringList{"--inputs", "010"} << "00 03 00 00 00 01"
                                       << "00 03 02 00 0A";
    QTest::newRow("address 0x10") << QStringList{"--address", "0x10"} << "10 03 00 00 00 01"
                                  << "10 03 02 00 00";
    QTest::newRow("bus 0x2,0x3") << QStringList{"--bus", "0x2,0x3"} << "03 03 00 00 00 01"
                                 << "03 03 02 00 00";
    QTest::newRow("fail register 0x3C, code 0x2")
        << QStringList{"--fail-register", "0x3C", "--fail-code", "0x2"} << "00 03 00 3C 00 01"
        << "00 83 02";
}

void TestTq38SimE2E::numberForms() {
    QFETCH(QStringList, args);
    QFETCH(QString, request);
    QFETCH(QString, reply);
    SimProcess sim;
    QVERIFY(sim.start(args));
    Port port;
    QVERIFY(port.open(sim.device()));
    QVERIFY(port.setRate(9600));
    const ByteArray want = frame(reply.toLatin1().constData());
    QCOMPARE(hex(port.transact(request.toLatin1().constData(), want.size())), hex(want));
}

void TestTq38SimE2E::link() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath("com1");
    // A stale link from an earlier run is replaced.
    QVERIFY(QFile::link(dir.filePath("nowhere"), link));
    SimProcess sim;
    QVERIFY(sim.start({"--link", link}));
    QCOMPARE(QFileInfo(link).symLinkTarget(), sim.device());
    Port port;
    QVERIFY(port.open(link));
    QVERIFY(port.setRate(9600));
    QCOMPARE(hex(port.transact("00 03 00 01 00 01", 7)), rep("00 03 02 00 01"));
    port.close();
    QVERIFY(sim.stop(10000));
    QCOMPARE(sim.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.process().exitCode(), 0);
    QVERIFY(!QFileInfo::exists(link) && !QFileInfo(link).isSymLink());
}

void TestTq38SimE2E::linkRefusesRegularFile() {
    QTemporaryDir dir;
    const QString path = dir.filePath("file");
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("keep");
    }
    QProcess p;
    p.start(SimProcess::program(), {"--link", path});
    QVERIFY(p.waitForFinished(10000));
    QVERIFY(p.exitCode() != 0);
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("keep"));
}

void TestTq38SimE2E::signalsEndCleanly_data() {
    QTest::addColumn<int>("sig");
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
}

void TestTq38SimE2E::signalsEndCleanly() {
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

void TestTq38SimE2E::stdinCommands() {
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

void TestTq38SimE2E::stdinEof() {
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

void TestTq38SimE2E::backgroundJob_data() {
    QTest::addColumn<bool>("stopped");
    QTest::newRow("fg of a running job: the terminal alone") << false;
    QTest::newRow("fg of a stopped job: the terminal, then SIGCONT") << true;
}

void TestTq38SimE2E::backgroundJob() {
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

void TestTq38SimE2E::clientReopens() {
    SimProcess sim;
    QVERIFY(sim.start({"--quiet"}));
    for (int round = 0; round < 3; ++round) {
        Port port;
        QVERIFY(port.open(sim.device()));
        QVERIFY(port.setRate(9600));
        QCOMPARE(hex(port.transact("00 03 00 01 00 01", 7)), rep("00 03 02 00 01"));
    }
    QCOMPARE(sim.process().state(), QProcess::Running);
    QVERIFY(!sim.log().contains(" RX "));   // --quiet logs no frames
}

void TestTq38SimE2E::outputPaced() {
    // 15 bytes at 1200 bit/s, 10 bits each, need at least 125 ms on the line.
    SimProcess sim;
    QVERIFY(sim.start({"--baud", "1200", "--reply-delay", "0"}));
    Port port;
    QVERIFY(port.open(sim.device()));
    QVERIFY(port.setRate(1200));
    QElapsedTimer t;
    t.start();
    QVERIFY(port.send(frame("00 03 00 00 00 05")));
    const ByteArray first = port.receive(1, 5000);
    const qint64 firstMs = msSince(t);
    ByteArray all = first;
    const ByteArray rest = port.receive(15 - first.size(), 5000);
    all.insert(all.end(), rest.begin(), rest.end());
    const qint64 totalMs = msSince(t);
    QCOMPARE(all.size(), std::size_t(15));
    qInfo("1200 bit/s probe reply: first byte after %lld ms, 15 bytes after %lld ms", firstMs, totalMs);
    QVERIFY(totalMs >= 125);
    QVERIFY(first.size() < 15);
}

void TestTq38SimE2E::idleCpu() {
    SimProcess sim;
    QVERIFY(sim.start({}));
    Port port;
    QVERIFY(port.open(sim.device()));
    QVERIFY(port.setRate(9600));
    QCOMPARE(hex(port.transact("00 03 00 01 00 01", 7)), rep("00 03 02 00 01"));
    const qint64 pid = sim.process().processId();
    const double before = cpuSeconds(pid);
    QElapsedTimer t;
    t.start();
    QTest::qWait(1500);
    const double used = cpuSeconds(pid) - before;
    qInfo("tq38sim idle: %.3f s CPU in %.1f s", used, t.elapsed() / 1000.0);
    QVERIFY(before >= 0);
    QVERIFY(used < 0.5);   // generous: idle means poll() sleeping
}

void TestTq38SimE2E::bus() {
    SimProcess sim;
    QVERIFY(sim.start({"--bus", "1,5,9"}));
    QTRY_VERIFY_WITH_TIMEOUT(sim.log().contains("3 modules at 9600 bit/s, station addresses 1,5,9"), 5000);
    Port port;
    QVERIFY(port.open(sim.device()));
    QVERIFY(port.setRate(9600));
    QCOMPARE(hex(port.transact("05 03 00 01 00 01", 7)), rep("05 03 02 00 05"));
    QCOMPARE(hex(port.transact("09 06 00 3C 00 01", 8)), rep("09 06 00 3C 00 01"));
    // Station 0: all three answer at once; what the line carries fails the CRC.
    QVERIFY(overlapping(port));
    QTRY_VERIFY_WITH_TIMEOUT(sim.log().contains("3 answers overlap on the line"), 5000);

    // stdin names the module by its station address.
    sim.command("in 5:2 1\n");
    QTRY_VERIFY_WITH_TIMEOUT(sim.log().contains("in 5:2 = 1"), 5000);
    QCOMPARE(hex(port.transact("05 03 00 00 00 01", 7)), rep("05 03 02 00 02"));
    QCOMPARE(hex(port.transact("01 03 00 00 00 01", 7)), rep("01 03 02 00 00"));
    QCOMPARE(hex(port.transact("09 03 00 3C 00 01", 7)), rep("09 03 02 00 01"));
    sim.command("in 2 1\n");
    QTRY_VERIFY_WITH_TIMEOUT(sim.log().contains("error: name the module: in A:N V"), 5000);
    sim.command("relay 7:1 1\n");
    QTRY_VERIFY_WITH_TIMEOUT(sim.log().contains("error: no module at station 7"), 5000);
    sim.command("in 5:9 1\n");
    QTRY_VERIFY_WITH_TIMEOUT(sim.log().contains("error: unknown command \"in 5:9 1\""), 5000);
    sim.command("status\n");
    QTRY_VERIFY_WITH_TIMEOUT(sim.log().contains("status: address 9, rate 9600 (code 5), inputs 0x0, relays 0x01"),
                             5000);
}

void TestTq38SimE2E::echo_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("host");
    QTest::addColumn<bool>("answers");
    QTest::newRow("echo, module at the host's rate") << QStringList{"--echo", "--baud", "19200"} << 19200 << true;
    QTest::newRow("echo, module at another rate") << QStringList{"--echo", "--baud", "19200"} << 9600 << false;
    QTest::newRow("echo, 300 bit/s host") << QStringList{"--echo"} << 300 << false;
    QTest::newRow("echo, no module") << QStringList{"--echo", "--mute"} << 9600 << false;
}

void TestTq38SimE2E::echo() {
    QFETCH(QStringList, args);
    QFETCH(int, host);
    QFETCH(bool, answers);
    SimProcess sim;
    QVERIFY(sim.start(args));
    Port port;
    QVERIFY(port.open(sim.device()));
    QVERIFY(port.setRate(host));
    const ByteArray request = frame("00 03 00 00 00 05");
    QVERIFY(port.send(request));
    // The echo first, whole; then the answer, or nothing.
    QCOMPARE(hex(port.receive(request.size(), 5000)), hex(request));
    const ByteArray after = port.receive(15, answers ? 5000 : 300);
    if (answers) QCOMPARE(hex(after), rep("00 03 0A 00 00 00 01 00 00 00 06 00 00"));   // 19200: code 6
    else QVERIFY(after.empty());
}

void TestTq38SimE2E::faults_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("expect");   // silent, broken
    QTest::addColumn<QString>("logged");
    QTest::addColumn<QString>("counted");   // the status line after three requests
    QTest::newRow("every answer dropped") << QStringList{"--drop", "100"} << "silent"
                                          << "FAULT answer dropped"
                                          << "3 answers, 3 dropped, 0 corrupted";
    QTest::newRow("every answer corrupted") << QStringList{"--corrupt", "100"} << "broken"
                                            << "FAULT answer corrupted in byte"
                                            << "3 answers, 0 dropped, 3 corrupted";
}

void TestTq38SimE2E::faults() {
    QFETCH(QStringList, args);
    QFETCH(QString, expect);
    QFETCH(QString, logged);
    QFETCH(QString, counted);
    SimProcess sim;
    QVERIFY(sim.start(args));
    Port port;
    QVERIFY(port.open(sim.device()));
    QVERIFY(port.setRate(9600));
    for (int i = 0; i < 3; ++i) {
        const ByteArray got = port.transact("00 03 00 01 00 01", 7, expect == "silent" ? 300 : 5000);
        if (expect == "silent") {
            QVERIFY(got.empty());
        } else {
            QCOMPARE(got.size(), std::size_t(7));
            QVERIFY(!FrameCodec::CheckCRC(got, 7));
        }
    }
    QTRY_VERIFY_WITH_TIMEOUT(sim.log().contains(logged), 5000);
    sim.command("status\n");
    QTRY_VERIFY_WITH_TIMEOUT(sim.log().contains("status: pty line: " + counted), 5000);
}

void TestTq38SimE2E::lateAnswers() {
    SimProcess sim;
    QVERIFY(sim.start({"--late", "300", "--baud", "115200"}));
    Port port;
    QVERIFY(port.open(sim.device()));
    QVERIFY(port.setRate(115200));
    QElapsedTimer t;
    t.start();
    QCOMPARE(hex(port.transact("00 03 00 01 00 01", 7)), rep("00 03 02 00 01"));
    qInfo("answer 300 ms late: in after %lld ms", t.elapsed());
    QVERIFY(t.elapsed() >= 300);
}

void TestTq38SimE2E::noiseSeeded() {
    // A line with no module: bytes come with nothing sent, the same ones for the same seed.
    const auto listen = [](const QStringList& seed) {
        SimProcess sim;
        if (!sim.start(QStringList{"--mute", "--noise", "--noise-gap", "10"} + seed)) return QString("no start");
        Port port;
        if (!port.open(sim.device()) || !port.setRate(9600)) return QString("no port");
        ByteArray got = port.receive(40, 10000);
        got.resize(std::min<std::size_t>(got.size(), 40));
        return hex(got);
    };
    const QString a = listen({"--seed", "42"});
    QCOMPARE(a.size(), 40 * 3 - 1);
    QCOMPARE(listen({"--seed", "42"}), a);
    QVERIFY(listen({"--seed", "43"}) != a);
}

void TestTq38SimE2E::tcpLink() {
    SimProcess sim;
    QVERIFY(sim.start({"--tcp", "0", "--no-pty", "--bus", "1,5", "--baud", "1200", "--reply-delay", "0"}));
    QVERIFY2(sim.device().startsWith("tcp://127.0.0.1:"), qPrintable(sim.device()));
    Port client;
    QVERIFY(client.connect(sim.device()));
    QCOMPARE(hex(client.transact("05 03 00 01 00 01", 7)), rep("05 03 02 00 05"));
    // Paced as the serial side at 1200 bit/s delivers it: 15 bytes need at least 125 ms.
    QElapsedTimer t;
    t.start();
    const ByteArray probe = client.transact("01 03 00 00 00 05", 15);
    qInfo("15 bytes at 1200 bit/s over TCP: %lld ms", t.elapsed());
    QCOMPARE(hex(probe), rep("01 03 0A 00 00 00 01 00 00 00 02 00 00"));
    QVERIFY(t.elapsed() >= 125);
    // Station 0 on the bus over TCP: overlapping answers.
    QVERIFY(overlapping(client));
    // One client at a time: while the first is active the next is refused;
    // it gets in once the first has gone.
    QCOMPARE(hex(client.transact("01 03 00 01 00 01", 7)), rep("01 03 02 00 01"));
    Port second;
    QVERIFY(second.connect(sim.device()));
    QVERIFY(second.closedByPeer(5000));
    QTRY_VERIFY_WITH_TIMEOUT(sim.log().contains("is connected and active"), 5000);
    client.close();
    QTRY_VERIFY_WITH_TIMEOUT(sim.log().contains("TCP client closed the connection"), 5000);
    Port third;
    QVERIFY(third.connect(sim.device()));
    QCOMPARE(hex(third.transact("01 03 00 01 00 01", 7)), rep("01 03 02 00 01"));
}

void TestTq38SimE2E::tcpBesidesPty() {
    SimProcess sim;
    QVERIFY(sim.start({"--tcp", "0"}));
    QVERIFY(sim.device().startsWith("/dev/"));
    QByteArray second;
    QTRY_VERIFY_WITH_TIMEOUT((second += sim.process().readAllStandardOutput()).contains('\n'), 5000);
    const QString url = QString::fromLatin1(second).trimmed();
    QVERIFY2(url.startsWith("tcp://127.0.0.1:"), qPrintable(url));
    Port pty, tcp;
    QVERIFY(pty.open(sim.device()));
    QVERIFY(pty.setRate(9600));
    QVERIFY(tcp.connect(url));
    // Two hosts, one module: a write through one shows through the other.
    QCOMPARE(hex(tcp.transact("00 06 00 3C 00 01", 8)), rep("00 06 00 3C 00 01"));
    QCOMPARE(hex(pty.transact("00 03 00 3C 00 01", 7)), rep("00 03 02 00 01"));
    QVERIFY(tcp.receive(1, 200).empty());   // each host hears only its own answers
}

// A client that connects, asks once and then sends nothing keeps the server
// only while it is active: a newcomer replaces it once it has been idle.
void TestTq38SimE2E::tcpIdleClientReplaced() {
    SimProcess sim;
    QVERIFY(sim.start({"--tcp", "0", "--no-pty", "--reply-delay", "0", "--relays", "1"}));
    Port idle;
    QVERIFY(idle.connect(sim.device()));
    QCOMPARE(hex(idle.transact("00 03 00 3C 00 01", 7)), rep("00 03 02 00 01"));
    QElapsedTimer t;
    t.start();
    // One newcomer after another (the check is evaluated more than once: the
    // first one served ends the tries).
    bool served = false;
    auto tryNext = [&] {
        if (served) return true;
        Port next;
        if (!next.connect(sim.device()) || next.closedByPeer(100)) return false;   // refused: the first is active
        served = hex(next.transact("00 03 00 3D 00 01", 7)) == rep("00 03 02 00 00");
        return served;
    };
    QTRY_VERIFY_WITH_TIMEOUT(tryNext(), 10000);
    qInfo("a newcomer replaced the idle client after %lld ms", static_cast<long long>(t.elapsed()));
    QVERIFY(t.elapsed() >= SimTcp::kIdleReplaceMs);
    QVERIFY(idle.closedByPeer(5000));
    QTRY_VERIFY_WITH_TIMEOUT(sim.log().contains("replaced"), 5000);
}

void TestTq38SimE2E::badOptions_data() {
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

void TestTq38SimE2E::badOptions() {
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

QTEST_GUILESS_MAIN(TestTq38SimE2E)
#include "test_tq38sim_e2e.moc"
