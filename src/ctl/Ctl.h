#pragma once
// tq38ctl: the command-line tool's options, commands and output.
//
// Exit status: 0 success; 1 the module answered wrongly or not at all (or a
// module check failed); 2 a usage or port error. Every error is one line on
// the error stream; with --json the output stream gets one JSON document.
#include "CtlLink.h"
#include "CtlReport.h"
#include "CtlResult.h"
#include "MbapPortLayer.h"
#include "Module.h"
#include "NetworkEndpoint.h"
#include "PortLayer.h"

#include <csignal>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace ctl {

struct Options {
    std::string port;   // "COMn" or a device path; "" when not given
    int baud = Module::kDefaultRate;
    int timeoutMs = 0;   // 0: from the rate (wire time of request and reply + 100 ms)
    bool json = false;
    bool trace = false;
    bool echo = false;   // the adapter echoes every request
    bool help = false;
    bool version = false;   // --version: print it and exit
    std::string command;   // ports relay relays input address baud scan test
    std::vector<std::string> args;
    int station = 0;                      // --station: the station requests go to, 0..247
    std::string stationsList;             // scan --stations
    int netTimeoutMs = -1;                // --net-timeout; -1: kNetAllowanceMs
    bool sequential = false;              // scan --sequential: one port at a time, the window's order
    std::string portsList;                // scan --ports
    bool loopback = false;                // test --loopback
    std::string wiring;                   // test --loopback MAP ("1:1,2:2,5:3"); "" the default wiring
    std::string operatorName;             // test, line --operator: for the certificate
    std::string planFile;                 // line --plan
    std::string certificatesDir;          // line --certificates; "" beside the plan
    std::string lineCsv;                  // line --csv: a row appended per module
    bool stopOnFail = false;              // line --stop-on-fail
    bool takeAsNew = false;               // line --take-as-new: a module at a done row's address is a new one
    std::string program = "tq38ctl";      // line: the program its certificates name
    std::string reportFile;               // test --report
    std::vector<std::string> testPorts;   // test over several ports: --port A,B or --ports LIST
    int intervalMs = 0;                   // watch --interval; 0: from the rate
    long long durationMs = 0;             // watch --duration, in ms; 0: no limit
    int count = 0;                        // watch --count (changes); 0: no limit
    std::string logFile;                  // watch --log: the record's log file
    std::string logFormat;                // watch --log-format csv|jsonl; "": by the file's extension
    int logMaxBytes = -1;                 // watch --log-max-bytes; 0: no rotation by size; -1: the default
    bool logDaily = false;                // watch --log-daily: a new file each day too
    int logKeep = -1;                     // watch --log-keep: rotated files kept; -1: the default
    bool reconnect = false;               // watch --reconnect: ride out a vanished device
};

class Session;

// One command: its name, its arguments as the help shows them, what the usage
// error adds ("" for nothing), the help text, and the Session member running it.
struct CommandSpec {
    const char* name;
    const char* syntax;    // "relay N on|off|get"
    const char* note;      // "(N = 1 to 6)"
    const char* summary;   // "relay N (1..6)"
    int (Session::*run)();
};

// Every command, in the order of the help text.
const std::vector<CommandSpec>& Commands();
// The command of that name, or nullptr.
const CommandSpec* FindCommand(const std::string& name);
// "usage: relay N on|off|get (N = 1 to 6)"
std::string UsageLine(const CommandSpec& c);

std::string Usage();

// Parses the arguments after the program name. False with a one-line error
// for a usage error. Options may stand before or after the command.
bool ParseArgs(const std::vector<std::string>& args, Options& o, std::string& error);
// A bad argument as an error message shows it: on one line (control
// characters escaped, "\n"), at most about 60 characters and "...".
std::string Shown(const std::string& text);
// text with every control character as an escape, whole: a message line
// that names a path or a port given on the command line stays one line.
std::string Escaped(const std::string& text);
// "SIGINT", "SIGTERM", "SIGHUP" for a signal's number.
std::string SignalName(int sig);

// Turnaround allowance of a scan probe, in ms: what a silent station or port
// is given beyond the wire time of probe and answer. It covers the module's
// own turnaround (3.5 character times, 4 ms at 9600 bit/s, plus its work) and
// a USB adapter's receive latency (16 ms by default on the common FTDI
// chips), with room to spare; kept small, since a scan of 247 stations pays
// it 247 times.
inline constexpr int kTurnaroundMs = 40;
// How much later than that a slow module's answer may come. A scan that got
// an answer at one rate naming another (the late answer to the probe before)
// probes once more at the rate named, waiting this much longer.
inline constexpr int kLateAnswerMs = 500;
// Network allowance, in ms, added to every timeout over tcp://: a device
// server packs serial bytes for a few to some tens of ms before it sends
// them, and a routed network adds its round trip.
inline constexpr int kNetAllowanceMs = 200;

// Fills o.testPorts from a list of ports for test; false with a message on a bad item.
bool ParseTestPorts(const std::string& list, Options& o, std::string& error);

// Network endpoints (tcp://, modbus-tcp://) are written as NetworkEndpoint.h says.
using ::IsBareIpv6Port;
using ::IsGatewayPort;
using ::IsNetworkPort;
using ::kGatewayScheme;
using ::ParseNetworkPort;

// "COM3" / "com3" -> 3; 0 when text is not a COM name (1..100): ComPortNumber.
int ComNumber(const std::string& text);
// Station numbers of a list: "1-247", "1,5,9-12" (0..247); false on a malformed list.
bool ParseStationList(const std::string& text, std::vector<int>& stations, std::string& error);
// Port numbers of a scan list: "1-4,7", "COM2,COM5"; false on a malformed list.
bool ParsePortList(const std::string& text, std::vector<int>& ports, std::string& error);

// What the commands run against: a port layer, and the port number that
// --port names in it (0 when no port was given). label is how the port is
// shown ("COM3", or the device path given).
class LineObserver;

struct Target {
    PortLayer* io = nullptr;
    int port = 0;
    std::string label;
    bool network = false;   // a TCP connection: a serial device server, or a Modbus TCP gateway
    // A Modbus TCP gateway: io speaks Modbus TCP to it (network is set too).
    MbapPortLayer* gateway = nullptr;
    // Why the connection could not be made (network targets).
    std::function<std::string()> connectError;
    // Set to the signal's number when the user asks to stop (Ctrl+C, SIGTERM,
    // SIGHUP): watch ends with its summary, test switches its relays back.
    const volatile std::sig_atomic_t* stop = nullptr;
    // True once standard output's reader has gone (a closed pipe), looked at
    // by watch between its lines; null: never.
    std::function<bool()> outputGone;
    // line: told of each step as it goes (a window showing the line); null: none.
    LineObserver* line = nullptr;
};

struct SysPaths {
    std::string sysRoot = "/sys";
    std::string byIdDir = "/dev/serial/by-id";
};

// One module's check, for a check of several modules at once: its report,
// its fields and text lines; opened is false (and error says why) when the
// port did not open. Writes no report file. An interrupted check names the
// signal and says which relays it switched back ("; relays switched back: ...").
struct ModuleCheckResult {
    bool opened = false;
    CheckReport report;
    Json fields = Json::object();
    std::vector<std::string> lines;
    std::string error;
    int interruptedBy = 0;
    std::string restored;
};
ModuleCheckResult CheckModule(const Options& o, const Target& t, CtlClock& clock);

// Makes the port layer for one port of a list (a COM name or a device path)
// and sets number to the port's number in it; nullptr when it cannot.
using LayerFactory = std::function<std::unique_ptr<PortLayer>(const std::string& port, int& number)>;

// test over several ports (Options::testPorts): the modules checked at once,
// one thread each; one verdict per module, one report; exit 1 when any fails.
// stop, as Target::stop: every check switches back what it switched, and the
// exit code is 128 + the signal.
int RunMultiTest(const Options& o, const LayerFactory& layers, std::ostream& out, std::ostream& err,
                 const volatile std::sig_atomic_t* stop = nullptr);

// Runs the parsed command. Frames traced with --trace go to err with a
// millisecond time stamp.
int Run(const Options& o, const Target& t, CtlClock& clock, std::ostream& out, std::ostream& err,
        const SysPaths& paths = SysPaths());

}   // namespace ctl
