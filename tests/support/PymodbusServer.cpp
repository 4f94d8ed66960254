/*
 * Runs the Python server as a child process: start reads the address from its first output line,
 * and the destructor closes its input, then kills it if it has not ended after 5 s.
 */
#include "PymodbusServer.h"

#include <QElapsedTimer>

PymodbusServer::~PymodbusServer() {
    if (m_p.state() == QProcess::NotRunning) return;
    m_p.closeWriteChannel();
    if (!m_p.waitForFinished(5000)) {
        m_p.kill();
        m_p.waitForFinished(5000);
    }
}

bool PymodbusServer::available() {
    QProcess p;
    p.start("/usr/bin/python3", {"-c", "import pymodbus.server.async_io"});
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool PymodbusServer::start(const QStringList& args) {
    m_p.start("/usr/bin/python3", QStringList{QStringLiteral(TQ38_PYMODBUS_SERVER)} + args);
    if (!m_p.waitForStarted(10000)) return false;
    QElapsedTimer t;
    t.start();
    while (!m_p.canReadLine() && t.elapsed() < 30000) {
        // Waiting in 100 ms steps notices a server that exits early without using up the 30 s.
        if (!m_p.waitForReadyRead(100) && m_p.state() == QProcess::NotRunning) return false;
    }
    m_url = QString::fromLocal8Bit(m_p.readLine()).trimmed();
    return m_url.startsWith("modbus-tcp://127.0.0.1:");
}
