#pragma once
// tq38sim's command line: the options, their parsing and the help text.
#include "Module.h"

#include <cstdint>
#include <string>
#include <vector>

struct SimOptions {
    int address = 1;
    int inputs = 0;
    int relays = 0;
    int baud = Module::kDefaultRate;
    int replyDelayMs = 5;
    std::string link;
    bool quiet = false;
    bool exitOnEof = false;
    std::vector<int> stuckRelays;
    std::vector<int> deadInputs;
    bool loopback = false;
    int failRegister = -1;
    int failCode = 4;
    std::vector<int> bus;   // station addresses of the modules on the line
    bool mute = false;      // no module: an adapter alone
    bool echo = false;
    bool noPty = false;
    int tcpPort = -1;
    int gatewayPort = -1;   // --modbus-tcp
    double dropPct = 0;
    double corruptPct = 0;
    int lateMs = 0;
    double latePct = 100;
    bool noise = false;
    int noiseGapMs = 500;
    std::uint32_t seed = 1;
    bool stall = false;
    int hangUpAfter = -1;
    std::string script;       // --script FILE: plug events (SimPlug)
    bool unplugged = false;   // no device until a plug command
};

// Whether modules can be plugged in and out (the plug commands, --script):
// one module or none, on the pseudo-terminal only.
bool simCanPlug(const SimOptions& o);

// The help text.
std::string simUsage();

// Parses the arguments after the program name into o; false, with a message
// on stderr, for a bad option, value or combination. --help prints the help
// text and ends the process.
bool parseSimOptions(int argc, char** argv, SimOptions& o);
