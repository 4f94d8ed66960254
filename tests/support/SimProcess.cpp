/*
 * Runs the simulator program as a child process and takes the first line of its stdout as the
 * device path. start() returns true only with that path in hand. stop() just asks the child to
 * end; the destructor kills one that does not.
 */
#include "SimProcess.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QObject>

SimProcess::SimProcess(Log log) {
    if (log == Log::Forward) {
        m_p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    } else {
        m_p.setProcessChannelMode(QProcess::SeparateChannels);
        QObject::connect(&m_p, &QProcess::readyReadStandardError, [this] { m_err += m_p.readAllStandardError(); });
    }
}

SimProcess::~SimProcess() {
    if (m_p.state() == QProcess::NotRunning) return;
    m_p.terminate();
    if (!m_p.waitForFinished(5000)) {
        m_p.kill();
        m_p.waitForFinished(5000);
    }
}

QString SimProcess::program() { return qEnvironmentVariable("TQ38_BIN_DIR") + QStringLiteral("/tq38sim"); }

bool SimProcess::isBuilt() { return QFileInfo(program()).isExecutable(); }

bool SimProcess::start(const QStringList& args, int deadlineMs) {
    m_p.setProgram(program());
    m_p.setArguments(args);
    m_p.start();
    if (!m_p.waitForStarted(deadlineMs)) return false;
    QElapsedTimer t;
    t.start();
    while (!m_p.canReadLine() && t.elapsed() < deadlineMs) {
        // Waits in slices of 100 ms, so a child that exits without printing is noticed well before
        // the deadline.
        if (!m_p.waitForReadyRead(100) && m_p.state() == QProcess::NotRunning) return false;
    }
    m_device = QString::fromLocal8Bit(m_p.readLine()).trimmed();
    return !m_device.isEmpty();
}

QString SimProcess::log() {
    // The signal fires only while Qt handles the process's events, so whatever is still unread is
    // fetched here.
    m_err += m_p.readAllStandardError();
    return QString::fromLocal8Bit(m_err);
}

bool SimProcess::stop(int deadlineMs) {
    m_p.terminate();
    return m_p.waitForFinished(deadlineMs);
}
