#include "Ctl.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace ctl {

bool ParseInt(const std::string& text, long lo, long hi, long& out)
{
    if (text.empty() || text.size() > 12)
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    errno = 0;
    const long v = std::strtol(text.c_str(), nullptr, 10);
    if (errno || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

std::string Usage()
{
    std::string s = "usage: tq38ctl [--port COMn|DEVICE] [--baud N] [--timeout MS] [--json] [--trace] [--echo] COMMAND\n"
                    "commands:\n";
    for (const CommandSpec& c : Commands()) {
        std::string syntax = c.syntax;
        syntax.resize(syntax.size() + 2 < 27 ? 27 : syntax.size() + 2, ' ');
        s += "  " + syntax + c.summary + "\n";
    }
    return s + "options:\n"
               "  --port COMn|DEVICE  COM number of the port table (TQ38_PORTS or /dev), or a device path\n"
               "  --baud N            line rate (default 9600)\n"
               "  --timeout MS        reply timeout (default: wire time of request and reply + 100 ms)\n"
               "  --json              one JSON document on standard output\n"
               "  --trace             every frame with a time stamp on standard error\n"
               "  --echo              the adapter echoes every request (two-wire RS-485 adapters that\n"
               "                      hear themselves): the copy ahead of each answer is expected and removed\n"
               "exit status: 0 success, 1 the module answered wrongly or not at all, 2 usage or port error\n";
}

int ComNumber(const std::string& text)
{
    if (text.size() < 4 || (text[0] != 'C' && text[0] != 'c') || (text[1] != 'O' && text[1] != 'o') ||
        (text[2] != 'M' && text[2] != 'm'))
        return 0;
    long n = 0;
    if (!ParseInt(text.substr(3), 1, 100, n))
        return 0;
    return static_cast<int>(n);
}

bool ParsePortList(const std::string& text, std::vector<int>& ports, std::string& error)
{
    ports.clear();
    std::string item;
    std::istringstream in(text);
    const auto number = [](const std::string& s) -> int {
        if (const int c = ComNumber(s))
            return c;
        long n = 0;
        return ParseInt(s, 1, 100, n) ? static_cast<int>(n) : 0;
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
        if (lo == 0 || hi == 0 || hi < lo) {
            error = "\"" + item + "\" is not a port (1 to 100, COMn, or a range such as 1-4)";
            return false;
        }
        for (int n = lo; n <= hi; ++n)
            ports.push_back(n);
    }
    if (ports.empty()) {
        error = "empty port list";
        return false;
    }
    return true;
}

bool ParseArgs(const std::vector<std::string>& args, Options& o, std::string& error)
{
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const auto value = [&](std::string& out) {
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                error = a + " needs a value";
                return false;
            }
            out = args[++i];
            return true;
        };
        // A whole number within lo..hi as the option's value.
        const auto number = [&](long lo, long hi, const char* problem, int& out) {
            std::string v;
            long n = 0;
            if (!value(v))
                return false;
            if (!ParseInt(v, lo, hi, n)) {
                error = a + " " + v + ": " + problem;
                return false;
            }
            out = static_cast<int>(n);
            return true;
        };
        if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (a == "--json") {
            o.json = true;
        } else if (a == "--trace") {
            o.trace = true;
        } else if (a == "--echo") {
            o.echo = true;
        } else if (a == "--loopback") {
            o.loopback = true;
        } else if (a == "--port") {
            if (!value(o.port))
                return false;
            if (o.port[0] != '/' && ComNumber(o.port) == 0) {
                error = "--port " + o.port + ": give COM1 to COM100 or a device path (/dev/ttyUSB0)";
                return false;
            }
        } else if (a == "--baud") {
            if (!number(1, 4000000, "not a rate in bit/s", o.baud))
                return false;
        } else if (a == "--timeout") {
            if (!number(1, 600000, "give milliseconds (1 to 600000)", o.timeoutMs))
                return false;
        } else if (a == "--ports") {
            if (!value(o.portsList))
                return false;
        } else if (a == "--report") {
            if (!value(o.reportFile))
                return false;
        } else if (a.size() > 1 && a[0] == '-' && !(a[1] >= '0' && a[1] <= '9')) {
            error = "unknown option " + a;
            return false;
        } else if (o.command.empty()) {
            o.command = a;
        } else {
            o.args.push_back(a);
        }
    }
    if (o.help)
        return true;
    if (o.command.empty()) {
        error = "no command given (tq38ctl --help)";
        return false;
    }
    if (!FindCommand(o.command)) {
        error = "unknown command " + o.command + " (tq38ctl --help)";
        return false;
    }
    if (!o.portsList.empty() && o.command != "scan") {
        error = "--ports belongs to scan";
        return false;
    }
    if ((o.loopback || !o.reportFile.empty()) && o.command != "test") {
        error = std::string(o.loopback ? "--loopback" : "--report") + " belongs to test";
        return false;
    }
    return true;
}

} // namespace ctl
