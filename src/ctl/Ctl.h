#pragma once
// tq38ctl: the command-line tool's options, commands and output.
//
// Exit status: 0 success; 1 the module answered wrongly or not at all (or a
// module check failed); 2 a usage or port error. Every error is one line on
// the error stream; with --json the output stream gets one JSON document.
#include "CtlLink.h"
#include "CtlResult.h"
#include "PortLayer.h"

#include <ostream>
#include <string>
#include <vector>

namespace ctl {

struct Options {
    std::string port;          // "COMn" or a device path; "" when not given
    int baud = 9600;
    int timeoutMs = 0;         // 0: from the rate (wire time of request and reply + 100 ms)
    bool json = false;
    bool trace = false;
    bool echo = false;         // the adapter echoes every request
    bool help = false;
    std::string command;       // ports relay relays input address baud scan test
    std::vector<std::string> args;
    std::string portsList;     // scan --ports
    bool loopback = false;     // test --loopback
    std::string reportFile;    // test --report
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

// A decimal number of digits only, within lo..hi.
bool ParseInt(const std::string& text, long lo, long hi, long& out);

// Parses the arguments after the program name. False with a one-line error
// for a usage error. Options may stand before or after the command.
bool ParseArgs(const std::vector<std::string>& args, Options& o, std::string& error);

// "COM3" / "com3" -> 3; 0 when text is not a COM name (1..100).
int ComNumber(const std::string& text);
// Port numbers of a scan list: "1-4,7", "COM2,COM5"; false on a malformed list.
bool ParsePortList(const std::string& text, std::vector<int>& ports, std::string& error);

// What the commands run against: a port layer, and the port number that
// --port names in it (0 when no port was given). label is how the port is
// shown ("COM3", or the device path given).
struct Target {
    PortLayer* io = nullptr;
    int port = 0;
    std::string label;
};

struct SysPaths {
    std::string sysRoot = "/sys";
    std::string byIdDir = "/dev/serial/by-id";
};

// Runs the parsed command. Frames traced with --trace go to err with a
// millisecond time stamp.
int Run(const Options& o, const Target& t, CtlClock& clock, std::ostream& out, std::ostream& err,
        const SysPaths& paths = SysPaths());

} // namespace ctl
