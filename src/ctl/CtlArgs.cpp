/*
 * Turns the command line into an Options and builds the help text and the one-line error messages.
 * ParseArgs walks the arguments once: takeOption matches each against the flag, text and number
 * tables, and what is no option becomes the command or one of its arguments. The command's name
 * and the combination of options are checked only after that walk, because options may stand on
 * either side of the command. A failure is a false return with the message in error, which must be
 * empty on entry; Options may then be partly filled. The list parsers expand ranges into single
 * stations or ports.
 */
#include "Ctl.h"

#include "CommandSet.h"
#include "Module.h"
#include "ModuleCheck.h"
#include "CtlWatch.h"
#include "LogSchema.h"
#include "Mbap.h"
#include "NumberText.h"
#include "SystemPorts.h"

#include <cstdio>
#include <functional>
#include <sstream>

namespace ctl {

namespace {
// A character as a message shows it: a control character as an escape.
void appendShown(std::string& out, unsigned char c) {
    // c is unsigned so that a byte from 0x80 up passes through as it is; as a negative char it
    // would meet the c < 0x20 test and come out as an escape.
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c < 0x20 || c == 0x7F) {
        // The escape is four characters and a terminator, so 5 of the 8 bytes are used: 0x1B gives
        // \x1B.
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02X", c);
        out += hex;
    } else out += static_cast<char>(c);
}
}   // namespace

std::string Shown(const std::string& text) {
    constexpr std::size_t kShown = 60;
    std::string out;
    std::size_t taken = 0;
    // The limit counts characters written, not read, and is tested before each one. An escape is
    // never cut, so the text can reach 63 characters (59 and a four-character escape); 30
    // newlines, two characters each, already fill it.
    for (; taken < text.size() && out.size() < kShown; ++taken) appendShown(out, static_cast<unsigned char>(text[taken]));
    // Input is left over only when the limit ended the loop: a text of exactly 60 plain characters
    // gets no dots.
    if (taken < text.size()) out += "...";
    return out;
}

std::string Escaped(const std::string& text) {
    std::string out;
    for (const char c : text) appendShown(out, static_cast<unsigned char>(c));
    return out;
}

namespace {
// Has to stay above kNumberOptions, which copies it into a message: both are built at program
// start, in the order they stand in this file.
const std::string kMaxStationText = std::to_string(CommandSet::kMaxStation);
}

std::string Usage() {
    std::string s = "usage: tq38ctl [--port COMn|DEVICE|tcp://HOST:PORT|modbus-tcp://HOST[:PORT]] [--baud N]\n"
                    "               [--station N] [--timeout MS] [--net-timeout MS] [--json] [--trace]\n"
                    "               [--echo] COMMAND\n"
                    "commands:\n";
    // The list comes from the same table that FindCommand serves, so a command added there shows
    // up in the help without a change here.
    for (const CommandSpec& c : Commands()) {
        std::string syntax = c.syntax;
        // Pads the syntax to a column of 27, keeping at least two spaces before the summary.
        // "relay N on|off|get" is 18 characters and is filled up to 27; a syntax of 30 becomes 32
        // and pushes its own summary to the right.
        syntax.resize(syntax.size() + 2 < 27 ? 27 : syntax.size() + 2, ' ');
        s += "  " + syntax + c.summary + "\n";
    }
    // Values inserted as expressions follow their constants. Those written inside the literals,
    // such as the default log size and the number of kept files, must be edited by hand when the
    // defaults change.
    return s +
           "options:\n"
           "  --port COMn|DEVICE  COM number of the port table (TQ38_PORTS or /dev), or a device path\n"
           "  --port tcp://HOST:PORT  a serial device server in transparent (raw TCP) mode; its line\n"
           "                      rate is set on the server, --baud only sizes the timeouts\n"
           "  --port modbus-tcp://HOST[:PORT]  a Modbus TCP gateway (port 502 by default); --station N\n"
           "                      is the unit id; the line rate is set on the gateway, as above\n"
           "  --baud N            line rate (default " + std::to_string(Module::kDefaultRate) + ")\n"
           "  --station N         the module's station address, 0 to " +
           kMaxStationText +
           " (default 0: every module\n"
           "                      answers station 0, so use it with one module on the line only)\n"
           "  --timeout MS        reply timeout (default: wire time of request and reply + 100 ms;\n"
           "                      scan: wire time + " +
           std::to_string(kTurnaroundMs) +
           " ms turnaround allowance)\n"
           "  --net-timeout MS    added to every timeout over tcp:// and modbus-tcp:// (default " +
           std::to_string(kNetAllowanceMs) +
           " ms)\n"
           "  --stations LIST     scan: probe these stations (1-" +
           kMaxStationText +
           ", 1,5,9-12) on --port at --baud\n"
           "  --ports LIST        scan: the ports to search (1-16 by default), all at once;\n"
           "                      test: several ports checked at once, one report\n"
           "  --loopback [MAP]    test, line: the loop-back check; MAP the harness's wiring, relay:input\n"
           "                      pairs (1:1,2:2,5:3; default 1:1,2:2,3:3,4:4)\n"
           "  --report FILE       test: every step with its frames, CSV, or the certificate (FILE.json)\n"
           "  --operator TEXT     test, line: the operator named on the certificates\n"
           "  --plan FILE         line: the plan (CSV: position,address,baud[,check]); its progress is\n"
           "                      kept in FILE.progress\n"
           "  --certificates DIR  line: where each module's certificate goes (default: beside the plan)\n"
           "  --csv FILE          line: a row appended per module certified\n"
           "  --stop-on-fail      line: stop (exit 1) at the first module that fails\n"
           "  --take-as-new       line: a module at the address of a done row is set up as a new one\n"
           "  --sequential        scan: one port after another, every rate from 300 up (the window's order)\n"
           "  --interval MS       watch: time from one poll to the next (default: twice the wire time\n"
           "                      of a poll at --baud, at least " +
           std::to_string(kWatchMinIntervalMs) + " ms; " + std::to_string(WatchDefaultIntervalMs(9600)) +
           " ms at 9600 bit/s): polls\n"
           "                      take at most half of the line and leave the rest to other traffic,\n"
           "                      and a change lasting 200 ms is seen at 9600 bit/s\n"
           "  --duration S        watch: end after S seconds (2.5: to the millisecond)\n"
           "  --count N           watch: end after N changes\n"
           "  --log FILE          watch: also write every change, start and stop, outage of failed\n"
           "                      rounds (its first and its end), offline gap and reconnect to FILE,\n"
           "                      appended; CSV, or JSON Lines for .jsonl, .ndjson and .json; the same\n"
           "                      schema as the window's log\n"
           "  --log-format F      watch --log: csv or jsonl, whatever the file's extension\n"
           "  --log-max-bytes N   watch --log: start a new file past N bytes, the old one kept as FILE.1\n"
           "                      (default 10485760; 0: never by size)\n"
           "  --log-daily         watch --log: start a new file at local midnight too\n"
           "  --log-keep N        watch --log: rotated files kept, FILE.1 to FILE.N (default 5)\n"
           "  --reconnect         watch: when the device goes away (unplugged, the port fails to open),\n"
           "                      open the port again about once a second instead of ending with exit 1;\n"
           "                      an offline line and a reconnect line say when; a port that does not\n"
           "                      open at the start is waited for the same way\n"
           "  --json              one JSON document on standard output (watch: one object per line)\n"
           "  --trace             every frame with a time stamp on standard error\n"
           "  --echo              the adapter echoes every request (two-wire RS-485 adapters that\n"
           "                      hear themselves): the copy ahead of each answer is expected and removed\n"
           "  --version           print the version and exit\n"
           "  --help, -h          print this help and exit\n"
           "numbers: " +
           NumberText::kForms +
           "\n"
           "exit status:\n"
           "  0  success\n"
           "  1  the module answered wrongly or not at all, or with a value it cannot have, or the\n"
           "     module check failed; line: stopped on a failed module (--stop-on-fail)\n"
           "  2  a usage error, the port could not be opened, or the report or the output cannot\n"
           "     be written; line: a bad plan or progress file (nothing sent)\n"
           "  130, 143, 129  test, watch, line: stopped by Ctrl+C, SIGTERM or SIGHUP\n";
}

int ComNumber(const std::string& text) { return ComPortNumber(text); }

// Items of a comma list, each a number or a range lo-hi, within lo..hi.
static bool parseRanges(const std::string& text, const std::function<int(const std::string&)>& number,
                        std::vector<int>& out) {
    // number turns one end of a range into its value, or a negative value when it refuses the
    // text; 0 is a valid result here, as station 0 needs. out is replaced, and may hold the items
    // read so far when the result is false.
    out.clear();
    std::string item;
    std::istringstream in(text);
    while (std::getline(in, item, ',')) {
        const auto dash = item.find('-');
        // Without a dash, substr(0, npos) is the whole item, and hi takes the same value, so a
        // single number is handled as a range of one.
        const int lo = number(item.substr(0, dash));
        const int hi = dash == std::string::npos ? lo : number(item.substr(dash + 1));
        if (lo < 0 || hi < 0 || hi < lo) return false;
        // "1,5,9-12" gives 1, 5, 9, 10, 11, 12. Order and duplicates are kept as written. The
        // limits that number enforces on both ends also bound how far one range can expand.
        for (int n = lo; n <= hi; ++n) out.push_back(n);
    }
    // An empty text yields no item at all, so it ends here as a malformed list.
    return !out.empty();
}

bool ParseStationList(const std::string& text, std::vector<int>& stations, std::string& error) {
    const auto number = [](const std::string& s) -> int {
        long n = 0;
        // -1 marks a refused number, since 0 is itself a station.
        return NumberText::Parse(s, 0, CommandSet::kMaxStation, n) ? static_cast<int>(n) : -1;
    };
    if (parseRanges(text, number, stations)) return true;
    // The message quotes the whole list, not the item at fault, because parseRanges reports only
    // that something in it was wrong.
    error = "\"" + Shown(text) + "\" is not a list of stations (0 to " + kMaxStationText + ", such as 1-" + kMaxStationText +
            " or 1,5,9-12)";
    return false;
}

bool ParsePortList(const std::string& text, std::vector<int>& ports, std::string& error) {
    ports.clear();
    std::string item;
    std::istringstream in(text);
    // A COM name is tried first, then a plain number, so "COM2-COM5", "2-5" and "COM2-5" mean the
    // same. Ports start at 1, which leaves 0 free to mean refused, unlike the -1 used for
    // stations.
    const auto number = [](const std::string& s) -> int {
        if (const int c = ComNumber(s)) return c;
        long n = 0;
        return NumberText::Parse(s, 1, kSioMaxPort, n) ? static_cast<int>(n) : 0;
    };
    while (std::getline(in, item, ',')) {
        const auto dash = item.find('-');
        int lo = 0, hi = 0;
        if (dash == std::string::npos) {
            lo = hi = number(item);
        } else {
            lo = number(item.substr(0, dash));
            hi = number(item.substr(dash + 1));
        }
        // Both ends must be ports and in rising order, so "4-1" is refused. This loop is separate
        // from parseRanges so that the message can name the single bad item.
        if (lo == 0 || hi == 0 || hi < lo) {
            error = "\"" + Shown(item) + "\" is not a port (1 to " + std::to_string(kSioMaxPort) +
                    ", COMn, or a range such as 1-4)";
            return false;
        }
        for (int n = lo; n <= hi; ++n) ports.push_back(n);
    }
    // Reached with nothing collected only when the text held no items; a bad item has already
    // returned above.
    if (ports.empty()) {
        error = "empty port list";
        return false;
    }
    return true;
}

// test over several ports: "COM1,COM2", "1-4", "/dev/ttyUSB0,/dev/ttyUSB1".
bool ParseTestPorts(const std::string& list, Options& o, std::string& error) {
    std::string item;
    std::istringstream in(list);
    while (std::getline(in, item, ',')) {
        std::vector<int> numbers;
        // Device paths are taken whole, before any search for a dash: a name such as
        // /dev/serial/by-id/usb-X would otherwise be split as a range. Whether the device exists
        // is not checked here.
        if (!item.empty() && item[0] == '/') {
            o.testPorts.push_back(item);
        } else if (ParsePortList(item, numbers, error)) {
            // Numbers are turned back into COM names so that testPorts holds one kind of text:
            // "1-3,/dev/ttyUSB0" gives COM1, COM2, COM3 and the path.
            for (int n : numbers) o.testPorts.push_back("COM" + std::to_string(n));
        } else {
            // Replaces the message ParsePortList left, which does not mention device paths.
            error = "test: \"" + Shown(item) + "\" is not a port (COMn, a range such as 1-4, or a device path)";
            return false;
        }
    }
    if (o.testPorts.empty()) {
        error = "test: empty port list";
        return false;
    }
    // Overwrites a comma list given with --port, so o.port names a single port from here on.
    o.port = o.testPorts.front();
    return true;
}

namespace {

// 365 days of 86400 seconds; it is multiplied by 1000LL where milliseconds are needed, to stay
// clear of a 32-bit long.
constexpr long kMaxDurationS = 31536000;   // a year

// The options that take a number: range and the words for a bad value.
struct NumberOption {
    const char* name;
    long lo, hi;
    // The field is an int while lo and hi are long, so hi must fit an int: the value is narrowed
    // after the range check.
    int Options::*field;
    // Follows the option and the quoted value in the error message. It is a std::string because
    // the station entry is put together at run time.
    std::string want;
};
// Where 0 in Options means "not given" (--timeout, --interval, --count) the range starts at 1.
// --net-timeout and --log-max-bytes accept 0 because their unset value is -1.
const NumberOption kNumberOptions[] = {
    {"--baud", 1, 4000000, &Options::baud, "not a rate in bit/s"},
    {"--timeout", 1, 600000, &Options::timeoutMs, "give milliseconds (1 to 600000)"},
    {"--station", 0, CommandSet::kMaxStation, &Options::station, "give a station from 0 to " + kMaxStationText},
    {"--net-timeout", 0, 600000, &Options::netTimeoutMs, "give milliseconds (0 to 600000)"},
    {"--interval", 1, 600000, &Options::intervalMs, "give milliseconds (1 to 600000)"},
    {"--count", 1, 1000000000, &Options::count, "give a number of changes (1 to 1000000000)"},
    {"--log-max-bytes", 0, 2000000000, &Options::logMaxBytes, "give bytes (0 to 2000000000; 0: no rotation by size)"},
    {"--log-keep", 1, 1000, &Options::logKeep, "give a number of files (1 to 1000)"},
};

// The options that take a text.
struct TextOption {
    const char* name;
    std::string Options::*field;
};
// Names are compared whole, so --port and --ports, or --log and --log-keep, cannot be mistaken for
// each other in whatever order they stand.
const TextOption kTextOptions[] = {
    {"--port", &Options::port},
    {"--ports", &Options::portsList},
    {"--stations", &Options::stationsList},
    {"--report", &Options::reportFile},
    {"--log", &Options::logFile},
    {"--log-format", &Options::logFormat},
    {"--operator", &Options::operatorName},
    {"--plan", &Options::planFile},
    {"--certificates", &Options::certificatesDir},
    {"--csv", &Options::lineCsv},
};

// The flags.
struct FlagOption {
    const char* name;
    bool Options::*field;
};
// Two names may share a field, as --help and -h do. A flag can only be switched on; giving it
// twice changes nothing.
const FlagOption kFlagOptions[] = {
    {"--help", &Options::help},
    {"-h", &Options::help},
    {"--version", &Options::version},
    {"--json", &Options::json},
    {"--trace", &Options::trace},
    {"--sequential", &Options::sequential},
    {"--echo", &Options::echo},
    {"--log-daily", &Options::logDaily},
    {"--reconnect", &Options::reconnect},
    {"--stop-on-fail", &Options::stopOnFail},
    {"--take-as-new", &Options::takeAsNew},
};

// Seconds with up to three decimals ("2.5", "0.5", "10") as milliseconds,
// from 1 ms to a year; false for anything else.
bool parseSeconds(const std::string& text, long long& ms) {
    const std::size_t dot = text.find('.');
    const std::string whole = text.substr(0, dot);
    const std::string part = dot == std::string::npos ? std::string() : text.substr(dot + 1);
    auto digits = [](const std::string& t) {
        return !t.empty() && t.find_first_not_of("0123456789") == std::string::npos;
    };
    // Digits only, which rules out signs, spaces and exponents; at most nine of them, so that
    // stoll below cannot overflow or throw.
    if (!digits(whole) || whole.size() > 9) return false;
    // A dot needs one to three digits after it: "2." and "2.5000" are both refused.
    if (dot != std::string::npos && (!digits(part) || part.size() > 3)) return false;
    long long fraction = 0;
    // Missing decimals count as zeros. For "2.5" the fraction runs 5, 50, 500, and the result is
    // 2500 ms; integer arithmetic keeps it exact.
    for (std::size_t i = 0; i < 3; ++i) fraction = 10 * fraction + (i < part.size() ? part[i] - '0' : 0);
    ms = 1000LL * std::stoll(whole) + fraction;
    // "0" and "0.000" fail here, which keeps 0 in durationMs free to mean no limit.
    return ms >= 1 && ms <= 1000LL * kMaxDurationS;
}

bool checkPort(const std::string& port, std::string& error) {
    std::string host;
    int tcpPort = 0;
    // Comes before the general network check so that an IPv6 address without brackets gets the
    // message showing how to write it.
    if (IsBareIpv6Port(port)) {
        error = "--port " + Shown(port) + ": an IPv6 address goes in brackets: " +
                (IsGatewayPort(port) ? "modbus-tcp://[ADDRESS][:PORT], modbus-tcp://[::1]" : "tcp://[ADDRESS]:PORT, tcp://[::1]:5020");
        return false;
    }
    if (IsNetworkPort(port) && !ParseNetworkPort(port, host, tcpPort)) {
        error = "--port " + Shown(port) + ": give " + (IsGatewayPort(port) ? "modbus-tcp://HOST[:PORT]" : "tcp://HOST:PORT") +
                " (PORT 1 to 65535)";
        return false;
    }
    // A comma list passes for now, as the command may not have been read yet; checkCombination and
    // ParseTestPorts deal with it later. port[0] relies on takeOption having refused an empty
    // value.
    if (port.find(',') == std::string::npos && port[0] != '/' && !IsNetworkPort(port) && ComNumber(port) == 0) {
        error = "--port " + Shown(port) + ": give COM1 to COM" + std::to_string(kSioMaxPort) +
                ", a device path (/dev/ttyUSB0), tcp://HOST:PORT or modbus-tcp://HOST[:PORT]";
        return false;
    }
    return true;
}

// Options that belong to one command, given with another.
bool checkCombination(Options& o, std::string& error) {
    // The first rule broken supplies the message, so the order counts: --log is tied to watch
    // before its settings are looked at, and the format's name is read only once --log is known to
    // be there. Options are recognised as given by differing from their defaults, hence >= 0 for
    // the two log numbers that start at -1.
    if (!o.portsList.empty() && o.command != "scan" && o.command != "test") error = "--ports belongs to scan and test";
    else if (o.port.find(',') != std::string::npos && o.command != "test")
        error = "--port " + Shown(o.port) + ": several ports belong to test";
    else if ((!o.stationsList.empty() || o.sequential) && o.command != "scan")
        error = std::string(o.sequential ? "--sequential" : "--stations") + " belongs to scan";
    else if (!o.reportFile.empty() && o.command != "test") error = "--report belongs to test";
    else if (o.loopback && o.command != "test" && o.command != "line") error = "--loopback belongs to test and line";
    else if (!o.operatorName.empty() && o.command != "test" && o.command != "line")
        error = "--operator belongs to test and line";
    else if ((!o.planFile.empty() || !o.certificatesDir.empty() || !o.lineCsv.empty() || o.stopOnFail || o.takeAsNew) &&
             o.command != "line")
        error = std::string(!o.planFile.empty()        ? "--plan"
                            : !o.certificatesDir.empty() ? "--certificates"
                            : !o.lineCsv.empty()         ? "--csv"
                            : o.stopOnFail               ? "--stop-on-fail"
                                                         : "--take-as-new") +
                " belongs to line";
    else if (o.command == "line" && o.planFile.empty()) error = "line needs --plan FILE";
    else if (o.command == "line" && o.json) error = "--json does not apply to line: it prints a line per module";
    else if ((o.intervalMs || o.durationMs || o.count) && o.command != "watch")
        error = std::string(o.intervalMs ? "--interval" : o.durationMs ? "--duration" : "--count") + " belongs to watch";
    else if ((!o.logFile.empty() || o.reconnect) && o.command != "watch")
        error = std::string(o.reconnect ? "--reconnect" : "--log") + " belongs to watch";
    else if ((!o.logFormat.empty() || o.logMaxBytes >= 0 || o.logDaily || o.logKeep >= 0) && o.logFile.empty())
        error = std::string(!o.logFormat.empty() ? "--log-format" : o.logMaxBytes >= 0 ? "--log-max-bytes"
                            : o.logDaily                ? "--log-daily"
                                                        : "--log-keep") +
                " needs --log FILE";
    else if (record::LogFormat f; !o.logFormat.empty() && !record::ParseLogFormat(o.logFormat, f))
        error = "--log-format " + Shown(o.logFormat) + ": give csv or jsonl";
    else if (o.durationMs && o.count) error = "--duration and --count exclude each other";
    else if (o.echo && IsGatewayPort(o.port))
        error = "--echo does not apply to modbus-tcp:// (a gateway answers with frames of its own, never a copy)";
    // The chain reports only through error, so a text left in it by the caller would count as a
    // failure.
    if (!error.empty()) return false;
    // Done last, so that testPorts is filled only for an accepted combination. --ports wins over a
    // list in --port, and even a single port given with --ports goes into testPorts.
    if (o.command == "test" && (!o.portsList.empty() || o.port.find(',') != std::string::npos))
        return ParseTestPorts(o.portsList.empty() ? o.port : o.portsList, o, error);
    return true;
}

// Takes the option at args[i] (and its value); false with error on a bad one. Sets
// taken when args[i] is an option.
bool takeOption(const std::vector<std::string>& args, std::size_t& i, Options& o, std::string& error, bool& taken) {
    const std::string& a = args[i];
    taken = true;
    // --loopback alone: the default wiring; a wiring follows it ("1:1,2:2,5:3",
    // starting with a digit: never a command) or is given as --loopback=MAP.
    if (a == "--loopback" || a.rfind("--loopback=", 0) == 0) {
        o.loopback = true;
        // "--loopback" is 10 characters, so a longer match holds "=" and the map starts at index
        // 11. Otherwise the next argument is consumed only if it starts with a digit; with
        // neither, wiring keeps its value.
        if (a.size() > 10) o.wiring = a.substr(11);
        else if (i + 1 < args.size() && !args[i + 1].empty() && args[i + 1][0] >= '0' && args[i + 1][0] <= '9')
            o.wiring = args[++i];
        else return true;
        // w is dropped: the map is parsed here only to refuse a bad one early, and Options carries
        // the text.
        Wiring w;
        std::string why;
        if (!ParseWiring(o.wiring, w, why)) return (error = "--loopback " + Shown(o.wiring) + ": " + why, false);
        return true;
    }
    for (const FlagOption& f : kFlagOptions) {
        // The assignment yields true, which is also the success result.
        if (a == f.name) return (o.*f.field = true);
    }
    // An empty argument counts as a missing value. One starting with a dash is accepted as a
    // value, so "--interval -5" fails on its range and not as an unknown option.
    const bool hasValue = i + 1 < args.size() && !args[i + 1].empty();
    for (const TextOption& t : kTextOptions) {
        if (a != t.name) continue;
        if (!hasValue) return (error = a + " needs a value", false);
        o.*t.field = args[++i];
        // Only --port is checked at once; for the other texts the first half is already true. A
        // repeated option overwrites the earlier value.
        return t.field != &Options::port || checkPort(o.port, error);
    }
    if (a == "--duration") {
        if (!hasValue) return (error = a + " needs a value", false);
        if (!parseSeconds(args[++i], o.durationMs))
            return (error = a + " " + Shown(args[i]) + ": give seconds (0.001 to " + std::to_string(kMaxDurationS) + ")",
                    false);
        return true;
    }
    for (const NumberOption& n : kNumberOptions) {
        if (a != n.name) continue;
        if (!hasValue) return (error = a + " needs a value", false);
        long v = 0;
        // ++i steps onto the value, so args[i] in the message is the value and the caller's loop
        // goes on after it.
        if (!NumberText::Parse(args[++i], n.lo, n.hi, v)) return (error = a + " " + Shown(args[i]) + ": " + n.want, false);
        o.*n.field = static_cast<int>(v);
        return true;
    }
    // A lone "-" and a dash followed by a digit are not options: "-5" goes on as an argument for
    // the command to judge. Anything else with a dash matched no table and is an error.
    taken = a.size() > 1 && a[0] == '-' && !(a[1] >= '0' && a[1] <= '9');
    if (taken) error = "unknown option " + Shown(a);
    return !taken;
}

}   // namespace

bool ParseArgs(const std::vector<std::string>& args, Options& o, std::string& error) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        bool taken = false;
        // i may come back one further on, when the option took a value.
        if (!takeOption(args, i, o, error, taken)) return false;
        if (taken) continue;
        if (o.command.empty()) o.command = args[i];
        else o.args.push_back(args[i]);
    }
    // Help and version need no command and skip the combination rules. A bad option still fails
    // first, wherever it stands, because the loop above has read all arguments.
    if (o.help || o.version) return true;
    if (o.command.empty()) {
        error = "no command given (tq38ctl --help)";
        return false;
    }
    // Settled before checkCombination, which compares the command's name and would otherwise blame
    // an option for a mistyped command.
    if (!FindCommand(o.command)) {
        error = "unknown command " + Shown(o.command) + " (tq38ctl --help)";
        return false;
    }
    return checkCombination(o, error);
}

}   // namespace ctl
