#pragma once
// The simulator's event loop: the pseudo-terminal, the device server's
// listener and client, the gateway's, stdin and the signals. Each host (the
// pseudo-terminal's client, the TCP client, the gateway) has its own SimLine
// to the same modules. All its waits, reads and writes go through a SimIo.
#include "SimGateway.h"
#include "SimLine.h"
#include "SimModule.h"
#include "SimOptions.h"
#include "SimStdin.h"
#include "SimTcp.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class SimIo;
class SimPlug;

class SimLog;

class Simulator {
public:
    // The descriptors the loop reads and writes; -1 for one it has not.
    struct Fds {
        int master = -1;    // the pseudo-terminal's master (non-blocking)
        int signals = -1;   // signal numbers, one byte each (non-blocking)
        int input = 0;      // the commands: standard input
        int log = 2;        // the log: standard error, best non-blocking (simLogDescriptor())
    };
    // log: the program's log, written through io to fds.log while the loop lives.
    Simulator(const SimOptions& o, std::vector<SimModule>& modules, SimIo& io, const Fds& fds, SimTcp* tcp,
              SimTcp* gatewayTcp, SimLog& log);

    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Returns the process exit code.
    int run();
    // One wait and what it found: the signals, the bytes from the hosts, the
    // bytes due to them, then the commands typed and the log. Nothing after
    // the wait waits: the log goes out only as its descriptor takes it.
    // ended() once the run is to end.
    void step();
    bool ended() const { return m_exit >= 0; }
    // Modules plugged in and out (SimPlug: its commands and script) on the
    // pseudo-terminal's line; plug must outlive the simulator. Its script
    // starts now.
    void setPlug(SimPlug* plug);

private:
    int waitMs();
    void onSignals();
    void fromPty(std::int64_t now);
    void fromTcp(std::int64_t now);
    void fromGateway(std::int64_t now);
    void fromStdin(std::int64_t now);
    bool onStdinLine(const std::string& line);   // false: quit
    bool setPoint(const std::string& cmd, const std::string& target, const std::string& value);
    void status();
    std::int64_t nextDeadline() const;
    void toPty(std::int64_t now);
    void toTcp(std::int64_t now);
    void toGateway(std::int64_t now);
    // After the plug changed the modules or the device: a new line (nothing
    // on its way survives), on the device as it now is.
    void plugged();

    const SimOptions& m_opt;
    std::vector<SimModule>& m_mods;
    SimIo& m_io;
    SimLog& m_log;
    Fds m_fds;
    int m_master;
    SimTcp* m_tcp;
    std::unique_ptr<SimLine> m_ptyLine;
    SimLine::Options m_ptyOptions;
    SimPlug* m_plug = nullptr;
    unsigned m_plugChanges = 0;
    std::unique_ptr<SimLine> m_tcpLine;
    SimTcp* m_gatewayTcp;
    std::unique_ptr<SimLine> m_gatewayLine;
    std::unique_ptr<SimGateway> m_gateway;
    SimStdin m_stdin;
    bool m_overflowLogged = false;
    int m_exit = -1;   // the exit code once the run is to end
};
