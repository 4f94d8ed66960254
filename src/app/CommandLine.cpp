/*
 * Prints the help or version text when asked and hands back an exit code, or no value when neither
 * was requested.
 */
#include "CommandLine.h"

#include "Tq38Version.h"

#include <cstring>

const char* toolUsage() {
    return "usage: tq38tool [--help] [--version]\n"
           "The window with which the TQ38 serial digital I/O module is configured and tested.\n"
           "  --help, -h   print this help and exit\n"
           "  --version    print the version and exit\n"
           "Qt's standard options (such as -platform NAME) are understood; other arguments are\n"
           "ignored. TQ38_PORTS (Linux): the devices that COM1, COM2, ... are, separated by colons.\n";
}

// The first match in argument order wins, so "--version --help" prints only the version; unknown
// arguments are passed over.
std::optional<int> answerInfoOptions(int argc, const char* const* argv, std::ostream& out) {
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
            out << toolUsage() << std::flush;
            // The flush above pushes the text out first, so a failed write shows in the stream
            // state and gives 1.
            return out ? 0 : 1;
        }
        if (std::strcmp(a, "--version") == 0) {
            out << "tq38tool " << tq38Version() << '\n' << std::flush;
            return out ? 0 : 1;
        }
    }
    return std::nullopt;
}
