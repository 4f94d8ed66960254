#pragma once
// Plugging modules in and out of the simulated port, for a production line
// that sets up one module after another. Free of any I/O: the device is a
// SimDevice, times are nanoseconds on the loop's clock, the log a callback.
//
// The port is in one of three states:
//   plugged  a module answers on the device
//   off      the device is there, nothing answers (a module powered off, or
//            none on a fixed adapter)
//   gone     the device has vanished (a USB adapter pulled with its module)
// Commands (typed on the simulator's input, or from a script):
//   unplug                the device vanishes with the module on it
//   power-off             the module goes silent; the device stays
//   plug [SETTING]...     a fresh module: address 1 at 9600 bit/s, relays
//                         and inputs off, unless a SETTING says otherwise:
//                         address=A baud=N relays=MASK inputs=MASK stuck=N
//                         dead=N (stuck and dead may come more than once).
//                         After unplug the device appears anew.
//   replug                the module last taken away comes back as it was
// The line's loop-back wiring (--loopback) belongs to the station, not the
// module: every module plugged in is wired so.
//
// A script is a list of such commands, one a line, each after what it
// waits for; they run in order, each waiting once the one before has run:
//   at MS CMD             MS ms after the start
//   after MS CMD          MS ms after the command before (or the start)
//   on-write REG CMD      once a write of the host to register REG has
//                         reached the module (it took it; its answer is
//                         still to go out, so unplug loses the answer)
// Blank lines and lines starting with # are skipped.
#include "SimModule.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The device the host opens, which can vanish and appear anew.
class SimDevice {
public:
    virtual ~SimDevice() = default;
    // The device appears with the line at baud: its descriptor for the
    // loop, or -1 when it cannot (the device tells why).
    virtual int appear(int baud) = 0;
    virtual void vanish() = 0;
};

struct SimPlugSettings {
    int address = 1;
    int baud = Module::kDefaultRate;
    int relays = 0;
    int inputs = 0;
    std::vector<int> stuckRelays;
    std::vector<int> deadInputs;
};

class SimPlug {
public:
    enum class Port { Plugged, Off, Gone };
    using Log = std::function<void(const std::string&)>;

    // modules: the simulator's modules (at most one), changed in place;
    // device: the device, there at the start with descriptor fd, or gone
    // when fd is -1 (the modules are then taken away, for replug to bring).
    SimPlug(std::vector<SimModule>& modules, SimDevice& device, int fd, bool loopback, Log log);

    // Reads a script; false with "line N: why" for a bad one.
    bool loadScript(const std::string& text, std::string& error);
    // The script's clock starts.
    void start(std::int64_t now);

    // A command line; false when it is no plug command. A plug command with
    // a fault is logged and changes nothing.
    bool command(const std::string& line, std::int64_t now);
    // Runs the script's commands due by now.
    void advance(std::int64_t now);
    // Bytes the host sent, after the line has handed them to the module.
    void fromHost(const std::uint8_t* data, std::size_t n, std::int64_t now);
    // When advance() next has something to do, -1 when nothing is timed.
    std::int64_t nextDeadline() const;

    // Counts each change of the modules or the device; the loop rebuilds its line when it moves.
    unsigned changes() const { return m_changes; }
    Port port() const { return m_port; }
    // The device's descriptor, -1 while it is gone.
    int fd() const { return m_fd; }
    // The script's commands not yet run.
    std::size_t scriptLeft() const { return m_script.size() - m_next; }

    // Parses "plug" settings ("address=5 baud=19200 stuck=3"); false with why.
    static bool parseSettings(const std::vector<std::string>& words, SimPlugSettings& out, std::string& why);

private:
    struct Event {
        enum class When { At, After, OnWrite } when;
        std::int64_t ms = 0;
        std::uint16_t reg = 0;
        std::string command;
        int line = 0;
    };
    bool run(const std::string& line);   // false: no plug command
    void takeAway(Port to);
    void bring(const SimModule& m);
    void fire(std::int64_t now);
    std::int64_t dueAt() const;

    std::vector<SimModule>& m_mods;
    SimDevice& m_device;
    int m_fd;
    bool m_loopback;
    Log m_log;
    Port m_port;
    std::vector<SimModule> m_last;   // the module last taken away, if any
    unsigned m_changes = 0;
    std::vector<Event> m_script;
    std::size_t m_next = 0;
    std::int64_t m_start = 0;
    std::int64_t m_lastFired = 0;
    std::vector<std::uint8_t> m_rx;   // the host's last bytes, for on-write
};
