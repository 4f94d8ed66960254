#pragma once
// The simulated module (TQ38_BIN_DIR/tq38sim) as a test runs it: started with
// its arguments and ready once it has printed its device line (it makes its
// --link before that line), fed commands on stdin, stopped with SIGTERM. The
// destructor ends one still running (SIGTERM, then SIGKILL).
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

class SimProcess {
public:
    // Collect: its log (stderr) is kept for log(). Forward: it goes to the test's stderr.
    enum class Log { Collect, Forward };

    explicit SimProcess(Log log = Log::Collect);
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // TQ38_BIN_DIR/tq38sim, and whether it is an executable file.
    static QString program();
    static bool isBuilt();

    // Starts it and waits up to deadlineMs each for the start and for the
    // device line; false when it did not start, ended or printed no line.
    bool start(const QStringList& args, int deadlineMs = 10000);
    // The pseudo-terminal's device path from its first line.
    QString device() const { return m_device; }
    // Everything it has written to stderr so far (Log::Collect).
    QString log();
    // Writes a line (with its newline) to its stdin.
    void command(const QByteArray& line) { m_p.write(line); }
    // SIGTERM; true when it ended within deadlineMs.
    bool stop(int deadlineMs = 10000);
    QProcess& process() { return m_p; }

private:
    QProcess m_p;
    QString m_device;
    QByteArray m_err;
};
