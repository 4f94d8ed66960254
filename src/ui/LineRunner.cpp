/*
 * Runs ctl::Run on a worker thread and turns its observer calls into signals. Control goes back to
 * that thread in two ways, the stop flag and the operator's answer, and a wait in takeAsNew() ends
 * on either. When the run returns, a queued call marks the end on the runner's own thread; the
 * thread itself is joined by the next start() or the destructor.
 */
#include "LineRunner.h"

#include "Ctl.h"
#include "PortByName.h"

#include <sstream>

LineRunner::LineRunner(QObject* parent) : QObject(parent) {
    setObjectName(QStringLiteral("lineRunner"));
    qRegisterMetaType<LineVerdict>();
}

LineRunner::~LineRunner() {
    // Stop comes first: a line waiting in takeAsNew() would otherwise keep join() from returning.
    stop();
    join();
}

void LineRunner::join() {
    if (m_thread.joinable()) m_thread.join();
}

bool LineRunner::start(const QString& planPath, int comPort, const QString& operatorName) {
    // Still true after the run has returned, until the queued end below is delivered.
    if (running()) return false;
    join();   // a line that ended: its thread is done
    // Reset before the thread exists, so no lock is needed; a SIGINT left from the last run would
    // count as a stop for this one.
    m_stop = 0;
    m_answer.reset();
    m_ended = false;
    ctl::Options o;
    o.command = "line";
    o.port = "COM" + std::to_string(comPort);
    o.planFile = planPath.toStdString();
    o.operatorName = operatorName.toStdString();
    o.program = "tq38tool";
    // The options are copied, since start() returns while the line still runs.
    m_thread = std::thread([this, o] {
        ctl::Target t;
        const std::unique_ptr<PortLayer> io = LayerForPortName(o.port, ctl::ComNumber(o.port), t.port);
        t.io = io.get();
        t.label = o.port;
        t.stop = &m_stop;
        t.line = this;
        ctl::SystemClock clock;
        std::ostringstream out, err;
        const int rc = ctl::Run(o, t, clock, out, err);
        const QString errors = QString::fromStdString(err.str()).trimmed();
        QMetaObject::invokeMethod(
            this,
            [this, rc, errors] {
                // Set before the signal, so that a slot of lineFinished may call start() again.
                m_ended = true;
                emit lineFinished(rc, errors);
            },
            Qt::QueuedConnection);
    });
    return true;
}

void LineRunner::stop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Changed under the mutex, so that it cannot fall between the waiter's check and its
        // sleep, where the wake-up would be lost.
        m_stop = SIGINT;
    }
    m_answered.notify_all();
}

void LineRunner::answerTakeAsNew(bool take) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answer = take;
    }
    m_answered.notify_all();
}

// --- on the line's thread: each signal is queued to the GUI thread ----------

void LineRunner::started(const std::string& certificatesDir) {
    emit lineStarted(QString::fromStdString(certificatesDir));
}

void LineRunner::waiting(int nextRow) { emit lineWaiting(nextRow); }

void LineRunner::found(int address, int rate) { emit moduleFound(address, rate); }

void LineRunner::rowChanged(std::size_t row, Line::RowState state, const std::string& certificate) {
    emit lineRowChanged(static_cast<int>(row), static_cast<int>(state), QString::fromStdString(certificate));
}

void LineRunner::verdict(const Verdict& v) { emit lineVerdict(v); }

void LineRunner::waitingForGone() { emit lineWaitingForGone(); }

bool LineRunner::takeAsNew(int address, std::size_t row) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Drops an earlier answer before asking. The mutex is held during the emit, so the slot must
    // be reached by a queued connection: a direct one calling answerTakeAsNew() would lock it
    // twice.
    m_answer.reset();
    emit askTakeAsNew(address, static_cast<int>(row));
    m_answered.wait(lock, [this] { return m_answer.has_value() || m_stop != 0; });
    // A stop without an answer counts as no.
    return m_answer.value_or(false);
}

void LineRunner::stopped(Where where, std::size_t done, std::size_t rows) {
    emit lineStopped(static_cast<int>(where), static_cast<int>(done), static_cast<int>(rows));
}

// The line's own summary; lineFinished comes later, once ctl::Run has returned.
void LineRunner::finished(std::size_t rows, int modules, int failed) {
    emit lineDone(static_cast<int>(rows), modules, failed);
}

void LineRunner::fatal(const std::string& why) { emit lineFatal(QString::fromStdString(why)); }
