/*
 * Turns the command line into a SimOptions and builds the help text. parseSimOptions() walks the
 * words once: takeOption() tries the two tables of flags and numbers, then takeSpecial() for
 * values of another kind, and last the options that print and exit. Only when each word has been
 * taken does conflict() look at the combination, so the order of the options does not matter
 * there. A failure prints its reason to standard error and comes back as false, possibly with some
 * fields already set. A missing value arrives as a null pointer, which each taker has to check.
 */
#include "SimOptions.h"

#include "CommandSet.h"
#include "Module.h"
#include "NumberText.h"
#include "SimModule.h"
#include "Tq38Version.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace {

// A share in percent: a number 0..100, decimals allowed.
bool parsePercent(const char* text, double& out) {
    // An option that came last has no value and arrives here as null; an empty string would make
    // strtod() return 0 with nothing read.
    if (!text || !*text) return false;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text, &end);
    // errno catches overflow, *end trailing text such as "5x". The range test is negated so that
    // nan fails as well: both comparisons are false for it.
    if (errno || *end || !(v >= 0 && v <= 100)) return false;
    out = v;
    return true;
}

// "A,B,C": distinct station addresses 1..247.
bool parseBus(const char* text, std::vector<int>& out) {
    // A second --bus replaces the first list rather than adding to it.
    out.clear();
    std::istringstream in(text ? text : "");
    std::string item;
    while (std::getline(in, item, ',')) {
        int a = 0;
        if (!NumberText::Parse(item, 1, CommandSet::kMaxStation, a) ||
            std::find(out.begin(), out.end(), a) != out.end()) {
            std::fprintf(stderr, "tq38sim: --bus needs distinct station addresses 1..%d, like 1,5,9 (\"%s\")\n",
                         CommandSet::kMaxStation, item.c_str());
            return false;
        }
        out.push_back(a);
    }
    // getline() gives no empty item after a final comma, so "1,5," leaves 1 and 5 and looks
    // complete; the comma is therefore looked for in the text itself. The index is valid, as the
    // empty list that an empty text gives is caught first.
    if (out.empty() || (text && text[std::strlen(text) - 1] == ',')) {
        std::fprintf(stderr, "tq38sim: --bus needs a list of station addresses, like 1,5,9\n");
        return false;
    }
    return true;
}

// The options that take a whole number: its range.
struct NumberOption {
    const char* name;
    long long lo, hi;
    // A pointer to member, so that one loop in takeOption() can store into whichever field a row
    // names.
    int SimOptions::*field;
};
// To be parsed, a new whole number needs just a row here, unless it has a rule beyond its range,
// as --baud has in takeOption(). The ports start at 0, which asks for a free one; a port not given
// is negative.
const NumberOption kNumberOptions[] = {
    {"--baud", 1, 10000000, &SimOptions::baud},
    {"--address", 0, 65535, &SimOptions::address},
    {"--inputs", 0, Module::kAllInputs, &SimOptions::inputs},
    {"--relays", 0, Module::kAllRelays, &SimOptions::relays},
    {"--reply-delay", 0, 60000, &SimOptions::replyDelayMs},
    {"--fail-register", 0, 0xFFFF, &SimOptions::failRegister},
    {"--fail-code", 1, 0xFF, &SimOptions::failCode},
    {"--tcp", 0, 65535, &SimOptions::tcpPort},
    {"--modbus-tcp", 0, 65535, &SimOptions::gatewayPort},
    {"--late", 0, 60000, &SimOptions::lateMs},
    {"--noise-gap", 1, 600000, &SimOptions::noiseGapMs},
    {"--hang-up-after", 0, 1000000, &SimOptions::hangUpAfter},
};

// The flags.
struct FlagOption {
    const char* name;
    bool SimOptions::*field;
};
const FlagOption kFlagOptions[] = {
    {"--mute", &SimOptions::mute},   {"--echo", &SimOptions::echo},
    {"--noise", &SimOptions::noise}, {"--no-pty", &SimOptions::noPty},
    {"--stall", &SimOptions::stall}, {"--loopback", &SimOptions::loopback},
    {"--quiet", &SimOptions::quiet}, {"--exit-on-eof", &SimOptions::exitOnEof},
    {"--unplugged", &SimOptions::unplugged},
};

bool badValue(const std::string& option) {
    std::fprintf(stderr, "tq38sim: bad or missing value for %s\n", option.c_str());
    return false;
}

// The options with a value of their own kind; `value` is argv[i + 1] or nullptr.
bool takeSpecial(const std::string& a, const char* value, SimOptions& o, bool& known) {
    // Only the last branch clears this. A bad value still counts as a known option, so the caller
    // does not go on to call it unknown as well.
    known = true;
    if (a == "--link") {
        if (!value || !*value) {
            std::fprintf(stderr, "tq38sim: missing path for --link\n");
            return false;
        }
        o.link = value;
    } else if (a == "--script") {
        if (!value || !*value) {
            std::fprintf(stderr, "tq38sim: missing file for --script\n");
            return false;
        }
        o.script = value;
    } else if (a == "--stuck-relay" || a == "--dead-input") {
        const bool relay = a == "--stuck-relay";
        int n = 0;
        // Six relays but four inputs: --stuck-relay 5 is taken, --dead-input 5 is not. The options
        // may be repeated, and each one adds its number to the list.
        if (!value || !NumberText::Parse(value, 1, relay ? 6 : 4, n)) return badValue(a);
        (relay ? o.stuckRelays : o.deadInputs).push_back(n);
    } else if (a == "--bus") {
        return parseBus(value, o.bus);
    } else if (a == "--drop" || a == "--corrupt" || a == "--late-pct") {
        // A reference to the field itself; parsePercent() writes to it only on success, so a bad
        // share leaves it as it was.
        double& pct = a == "--drop" ? o.dropPct : a == "--corrupt" ? o.corruptPct : o.latePct;
        if (!parsePercent(value, pct)) {
            std::fprintf(stderr, "tq38sim: %s needs a share in percent, 0..100\n", a.c_str());
            return false;
        }
    } else if (a == "--seed") {
        // The upper end, 4294967295, does not fit a 32-bit int, so the seed cannot be a row among
        // the number options, whose fields are int.
        if (!value || !NumberText::Parse(value, 0, 0xFFFFFFFFll, o.seed)) {
            std::fprintf(stderr, "tq38sim: bad or missing value for --seed (0..4294967295)\n");
            return false;
        }
    } else {
        known = false;
    }
    return true;
}

// Takes argv[i] (and its value, moving i on); false with a message on a bad one.
bool takeOption(int argc, char** argv, int& i, SimOptions& o, bool& addressGiven) {
    const std::string a = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    for (const FlagOption& f : kFlagOptions) {
        // The assignment is also the result: it sets the flag and returns true. i stays, since a
        // flag has no value to skip.
        if (a == f.name) return (o.*f.field = true);
    }
    for (const NumberOption& n : kNumberOptions) {
        if (a != n.name) continue;
        if (!value || !NumberText::Parse(value, n.lo, n.hi, o.*n.field)) return badValue(a);
        ++i;
        // Needed because the value alone cannot show it: --address 1 equals the default, yet
        // together with --bus it has to be refused.
        addressGiven |= n.field == &SimOptions::address;
        // The table's range is only a first limit: 10000000 passes it but is above the module's
        // highest rate, 115200. The field is already set at this point, which does not matter as
        // parsing stops.
        if (n.field == &SimOptions::baud && SimModule::codeForRate(o.baud) < 0) {
            std::fprintf(stderr, "tq38sim: %d is not a rate of the module\n", o.baud);
            return false;
        }
        return true;
    }
    bool known = false;
    const bool ok = takeSpecial(a, value, o, known);
    if (known) {
        // Moves past the value even when it was bad, as parsing then ends anyway. A null value
        // means the option was the last word, and there is nothing to pass.
        if (value) ++i;
        return ok;
    }
    if (a == "--version") {
        std::printf("tq38sim %s\n", tq38Version());
        // Ends the process with success, so the options after this one are not looked at; a bad
        // one before it has already failed.
        std::exit(0);
    }
    if (a == "--help" || a == "-h") {
        std::fputs(simUsage().c_str(), stdout);
        std::exit(0);
    }
    std::fprintf(stderr, "tq38sim: unknown option %s\n%s", a.c_str(), simUsage().c_str());
    return false;
}

#ifdef _WIN32
// A constant rather than an #ifdef around needsPty(), so that the compiler checks its code on
// every system.
constexpr bool kPseudoTerminals = false;
#else
constexpr bool kPseudoTerminals = true;
#endif

// What a system without pseudo-terminals cannot do; nullptr when nothing.
const char* needsPty(const SimOptions& o) {
    if (kPseudoTerminals) return nullptr;
    if (!o.link.empty()) return "Windows has no pseudo-terminals: --link needs one";
    if (o.stall) return "Windows has no pseudo-terminals: --stall needs one";
    // 0 is a real count, closing the line at the first request, so a negative value stands for not
    // given.
    if (o.hangUpAfter >= 0) return "Windows has no pseudo-terminals: --hang-up-after needs one";
    if (o.tcpPort < 0 && o.gatewayPort < 0)
        return "Windows has no pseudo-terminals: give --tcp PORT (a serial device server, e.g. --tcp 5020) "
               "or --modbus-tcp PORT (a Modbus TCP gateway)";
    return nullptr;
}

// Options that cannot go together; nullptr when none.
const char* conflict(const SimOptions& o, bool addressGiven) {
    // Asked first, so that on Windows the missing pseudo-terminal is named before a conflict that
    // follows from it.
    if (const char* why = needsPty(o)) return why;
    // With neither the pseudo-terminal nor a port, no host could reach the modules.
    if (o.noPty && o.tcpPort < 0 && o.gatewayPort < 0) return "--no-pty needs --tcp PORT or --modbus-tcp PORT";
    if (o.noPty && !o.link.empty()) return "--link needs the pseudo-terminal (drop --no-pty)";
    // One draw decides both, so the shares divide the same 100: 60 and 40 fit, 60 and 41 do not.
    if (o.dropPct + o.corruptPct > 100) return "--drop and --corrupt together exceed 100 %";
    if (o.mute && !o.bus.empty()) return "--mute and --bus exclude each other";
    if (!o.bus.empty() && addressGiven) return "--address and --bus exclude each other (--bus names the addresses)";
    // simCanPlug() sees --no-pty as typed, since parseSimOptions() forces that field only after
    // this function.
    if (!o.script.empty() && !simCanPlug(o))
        return "--script plugs one module on the pseudo-terminal: not with --bus, --tcp, --modbus-tcp or --no-pty";
    if (o.unplugged && !simCanPlug(o))
        return "--unplugged plugs one module on the pseudo-terminal: not with --bus, --tcp, --modbus-tcp or --no-pty";
    if (o.unplugged && o.mute) return "--unplugged and --mute exclude each other (--unplugged: no device at all)";
    return nullptr;
}

// The module's rates from..to-1, each after a space.
std::string rates(std::size_t from, std::size_t to) {
    std::string s;
    // The space leads, so a list can be put right behind a colon or an indent.
    for (std::size_t i = from; i < to; ++i) s += " " + std::to_string(CommandSet::kDeviceRates[i]);
    return s;
}

// The help text, in the pieces between the lines that name a number kept elsewhere.
const char kSynopsis[] = "usage: tq38sim [--baud N] [--address A] [--inputs MASK] [--relays MASK]\n"
                         "               [--reply-delay MS] [--link PATH] [--quiet] [--exit-on-eof]\n"
                         "               [--stuck-relay N]... [--dead-input N]... [--loopback]\n"
                         "               [--fail-register REG [--fail-code C]]\n"
                         "               [--bus A,B,...] [--mute] [--echo] [--noise [--noise-gap MS]]\n"
                         "               [--tcp PORT] [--modbus-tcp PORT] [--no-pty] [--drop PCT] [--corrupt PCT]\n"
                         "               [--late MS [--late-pct PCT]] [--seed N] [--stall] [--hang-up-after N]\n"
                         "               [--script FILE] [--unplugged]\n";

// From --address to the first line of --bus.
const char kModuleOptions[] = "  --address A      station address 0..65535 (default 1)\n"
                              "  --inputs MASK    inputs 1..4 as bits 0..3 (default 0)\n"
                              "  --relays MASK    relays 1..6 as bits 0..5 (default 0)\n"
                              "  --reply-delay MS pause before a reply (default 5)\n"
                              "  --link PATH      keep a symbolic link PATH to the device while running\n"
                              "  --quiet          log no frames\n"
                              "  --exit-on-eof    end when stdin reaches its end\n"
                              "  --stuck-relay N  relay N (1..6) keeps its state whatever is written\n"
                              "  --dead-input N   input N (1..4) always reads 0\n"
                              "  --loopback       input N (1..4) is wired to relay N\n"
                              "  --fail-register REG  answer requests touching register REG with an exception\n"
                              "  --fail-code C    that exception's code (default 4, server device failure)\n"
                              "line:\n"
                              "  --bus A,B,...    several modules on one line at station addresses A, B, ...\n";

// From --bus to --modbus-tcp.
const char kLineOptions[] = "                   answer station 0 at once, their answers overlapping on the\n"
                            "                   line (each module turns around 3 bit times after the one\n"
                            "                   before it; the line reads 0 while any module sends a 0).\n"
                            "                   The other module options apply to every module\n"
                            "  --mute           no module on the line: an adapter alone\n"
                            "  --echo           the adapter hears itself: every byte sent comes back at\n"
                            "                   once, at any rate, ahead of the answer\n"
                            "  --noise          the idle line delivers bursts of 1..8 random bytes, the gap\n"
                            "                   before each drawn evenly from 0..2 x the mean gap; the module\n"
                            "                   is not disturbed by it\n"
                            "  --noise-gap MS   the mean gap between noise bursts (default 500)\n"
                            "  --tcp PORT       also listen on 127.0.0.1:PORT (0: a free port) as a serial\n"
                            "                   device server in transparent mode: raw frames, one client at\n"
                            "                   a time (a new client replaces one that has sent nothing for\n"
                            "                   1 s; while it is active, newcomers are closed at once), the\n"
                            "                   answers paced at the line rate; the server's\n"
                            "                   serial side stays at the --baud rate. Prints\n"
                            "                   tcp://127.0.0.1:PORT as the line after the device. Each\n"
                            "                   host (pseudo-terminal, TCP client) has its own line to the\n"
                            "                   same modules; the TCP line draws its faults and noise from\n"
                            "                   seed N+1\n"
                            "  --modbus-tcp PORT  also listen on 127.0.0.1:PORT (0: a free port) as a Modbus TCP\n"
                            "                   gateway with the module(s) behind it on a line of its own at\n"
                            "                   the --baud rate: one client at a time, one request at a time;\n"
                            "                   exception 0B when no answer comes within 100 ms after the\n";

// From --modbus-tcp to the end of the options.
const char kFaultOptions[] = "                   modbus-tcp://127.0.0.1:PORT as the line after the device (and\n"
                             "                   after the tcp:// one); that line draws its faults from seed N+2\n"
                             "  --no-pty         with --tcp or --modbus-tcp: no pseudo-terminal; the first line is\n"
                             "                   the tcp:// or modbus-tcp:// one\n"
                             "faults (each module answer; drop and corrupt share one draw, PCT 0..100):\n"
                             "  --drop PCT       this share of answers is not sent (default 0)\n"
                             "  --corrupt PCT    this share has one bit of one byte flipped (default 0)\n"
                             "  --late MS        answers come MS later than usual (default 0: never)\n"
                             "  --late-pct PCT   the share of answers that are late (default 100)\n"
                             "  --seed N         seed of the faults and the noise (default 1)\n"
                             "  --stall          never read the line: what the host writes backs up (a stalled line)\n"
                             "  --hang-up-after N  answer N requests, then close the line when the next one\n"
                             "                   arrives and end (like a pulled adapter)\n"
                             "plugging (one module on the pseudo-terminal):\n"
                             "  --script FILE    run plug commands from FILE, one a line after what it waits\n"
                             "                   for: at MS CMD | after MS CMD | on-write REG CMD\n"
                             "  --unplugged      no device at the start: the first plug or replug (the module\n"
                             "                   of the options) makes it appear and prints its path\n"
                             "  --version        print the version and exit\n"
                             "  --help, -h       print this help and exit\n";

}   // namespace

std::string simUsage() {
    const std::string maxStation = std::to_string(CommandSet::kMaxStation);
    // The pieces have to stay in this order: kModuleOptions stops inside the --bus entry and
    // kLineOptions inside the --modbus-tcp one, and the lines added after them finish those
    // sentences with the highest station.
    std::string s = kSynopsis;
    s += "numbers: " + std::string(NumberText::kForms) + "\n";
    s += "  --baud N         module rate:" + rates(0, 8) + "\n";
    // The indent is one space short of its neighbours', as rates() puts a space before its first
    // number. Splitting at 8 lists each rate once: 0..7 above, the rest here.
    s += "                  " + rates(8, CommandSet::kDeviceRates.size()) + " (default " + std::to_string(Module::kDefaultRate) + ")\n";
    s += kModuleOptions;
    s += "                   (1.." + maxStation + ", distinct); each answers its own station and all\n";
    s += kLineOptions;
    s += "                   request left, 0A for unit ids above " + maxStation + ". Prints\n";
    s += kFaultOptions;
    s += "stdin: in [A:]N V | relay [A:]N V | status | quit | unplug | power-off\n"
         "  | plug [address=A] [baud=N] [relays=MASK] [inputs=MASK] [stuck=N] [dead=N] | replug\n"
         "  (from a terminal: read while tq38sim runs in its foreground; in the background\n"
         "  it leaves the terminal alone)\n"
         "  (A: the module's station address; needed with --bus)\n"
         "Windows has no pseudo-terminals: there tq38sim.exe needs --tcp PORT or\n"
         "  --modbus-tcp PORT, and --link, --stall and --hang-up-after are refused\n";
    return s;
}

// The ports are tested for below 0 because 0 means any free port and counts as given. Plugging is
// kept to the pseudo-terminal alone, as Simulator::plugged() rebuilds m_ptyLine only; a line of
// another host would stay as it was before the change.
bool simCanPlug(const SimOptions& o) { return o.bus.empty() && o.tcpPort < 0 && o.gatewayPort < 0 && !o.noPty; }

bool parseSimOptions(int argc, char** argv, SimOptions& o) {
    bool addressGiven = false;
    // Starts behind the program name. takeOption() moves i to the value it used, so ++i steps to
    // the next option.
    for (int i = 1; i < argc; ++i) {
        if (!takeOption(argc, argv, i, o, addressGiven)) return false;
    }
    if (const char* why = conflict(o, addressGiven)) {
        std::fprintf(stderr, "tq38sim: %s\n", why);
        return false;
    }
    // On Windows the field ends up set without the option, so noPty alone then tells whether there
    // is a pseudo-terminal. needsPty() has by then made sure that a port is given in its place.
    o.noPty |= !kPseudoTerminals;
    return true;
}
