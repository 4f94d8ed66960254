#pragma once
// The production line (tq38ctl line's loop, ctl::LineCommand) run for the
// window on a thread of its own, on a COM port of the system's table. What
// the line does comes back as signals, queued to the thread the runner lives
// in (the GUI thread); stop() asks the line to stop through its stop flag,
// and finished() follows once it has left the module and the progress
// consistent. No call waits for the line, except the destructor, which stops
// it and waits for its end.
#include "CtlLine.h"

#include <QMetaType>
#include <QObject>
#include <QString>

#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

using LineVerdict = ctl::LineObserver::Verdict;
Q_DECLARE_METATYPE(LineVerdict)

class LineRunner : public QObject, private ctl::LineObserver {
    Q_OBJECT
public:
    explicit LineRunner(QObject* parent = nullptr);
    ~LineRunner() override;

    // Runs the line of the plan at planPath on port COMn (certificates
    // beside the plan, program "tq38tool"); false when a line runs already.
    bool start(const QString& planPath, int comPort, const QString& operatorName = QString());
    bool running() const { return m_thread.joinable() && !m_ended; }
    // Asks the line to stop; finished() follows.
    void stop();
    // The operator's answer to askTakeAsNew().
    void answerTakeAsNew(bool take);

signals:
    void lineStarted(const QString& certificatesDir);
    void lineWaiting(int nextRow);
    void moduleFound(int address, int rate);
    // state: Line::RowState
    void lineRowChanged(int row, int state, const QString& certificate);
    void lineVerdict(const LineVerdict& v);
    void lineWaitingForGone();
    // A module at the address that done row `row` got: answerTakeAsNew() says what to do.
    void askTakeAsNew(int address, int row);
    // where: ctl::LineObserver::Where
    void lineStopped(int where, int done, int rows);
    void lineDone(int rows, int modules, int failed);
    void lineFatal(const QString& why);
    // The line's end: tq38ctl's exit status, and its error lines ("" when none).
    void lineFinished(int exitCode, const QString& errors);

private:
    // ctl::LineObserver, on the line's thread.
    void started(const std::string& certificatesDir) override;
    void waiting(int nextRow) override;
    void found(int address, int rate) override;
    void rowChanged(std::size_t row, Line::RowState state, const std::string& certificate) override;
    void verdict(const Verdict& v) override;
    void waitingForGone() override;
    bool takeAsNew(int address, std::size_t row) override;
    void stopped(Where where, std::size_t done, std::size_t rows) override;
    void finished(std::size_t rows, int modules, int failed) override;
    void fatal(const std::string& why) override;

    void join();

    std::thread m_thread;
    bool m_ended = true;   // set on the GUI thread when finished() arrives
    volatile std::sig_atomic_t m_stop = 0;
    std::mutex m_mutex;
    std::condition_variable m_answered;
    std::optional<bool> m_answer;
};
