#pragma once
// Debian's python3-pymodbus serving one module's registers
// (tests/ctl/pymodbus_server.py) as a process: a Modbus TCP server that is
// not ours. It prints its modbus-tcp:// address, and ends when its standard
// input is closed.
#include <QProcess>
#include <QString>
#include <QStringList>

class PymodbusServer {
public:
    ~PymodbusServer();
    // Whether Debian's python3 has pymodbus.
    static bool available();
    // Starts the server with args; true once it has said its address.
    bool start(const QStringList& args);
    QString url() const { return m_url; }

private:
    QProcess m_p;
    QString m_url;
};
