#pragma once
// What every port does, whichever backend is behind it (the contract at the
// top of PortLayer.h), written once for every backend and every system. A
// backend under test is a port that opens and the far end of that port; each
// case gets a fresh one. Plain C++ without Qt: the Qt Test suite
// test_portlayer_contract runs the cases on Linux, test_portlayer_win.exe
// under Wine against the Win32 backend.
//
// A case reports a broken rule by throwing Failure (the CONTRACT_* checks do)
// and a rule that does not apply to the backend by throwing Skipped.
#include "ByteArray.h"
#include "PortLayer.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace contract {

class Backend {
public:
    virtual ~Backend() = default;
    virtual PortLayer& io() = 0;
    // False when the far end could not be set up.
    virtual bool ok() const { return true; }
    // The far end sends bytes / takes what came (waiting at most 5 s for `want`).
    virtual bool send(const ByteArray& bytes) = 0;
    virtual ByteArray received(std::size_t want) = 0;
    // Whether the port carries any bytes (a Modbus TCP framing carries frames only).
    virtual bool carriesBytes() const { return true; }
    // Whether the far end can go away while the port is open.
    virtual bool canHangUp() const { return false; }
    virtual void hangUp() {}
    // Whether the system tells a read that the far end went away. Wine's serial
    // driver on a pseudo-terminal does not: there reads give nothing until a
    // write fails, and from then on the port reads as hung up.
    virtual bool readsSeeHangUp() const { return true; }
    // Whether the device runs at this rate of kSioBaudRates; where it does
    // not, sio_ioctl refuses the rate (SIO_BADPARM) and the port keeps its last.
    virtual bool takesRate(int /*rate*/) const { return true; }
    int port = 1;   // the port that opens
};

// A line of the case's own (a figure), for the runner to print.
using Note = std::function<void(const std::string&)>;

struct Case {
    std::string name;   // "group" or "group: row"
    std::function<void(Backend&, const Note&)> run;
};

// Every case, each row of a table a case of its own.
const std::vector<Case>& cases();

// The backends that need no device: the port layer in memory the other
// suites are tested on ("fake"), and the Modbus TCP framing over a stream
// in memory ("mbap"); nullptr for another name.
std::unique_ptr<Backend> makeMemoryBackend(const std::string& name);

struct Failure {
    std::string what;
};
struct Skipped {
    std::string why;
};

// Words for a value in a failure message: a SioError code is named.
std::string describe(int value);
std::string describe(const ByteArray& bytes);
std::string describe(const std::string& text);

// `where` names the row of a loop ("" outside one).
template <class A, class B>
void compare(const A& actual, const B& expected, const char* actualText, const char* expectedText,
             const std::string& where, const char* file, int line) {
    if (actual == expected) return;
    throw Failure{std::string(file) + ":" + std::to_string(line) + ": " + (where.empty() ? "" : where + ": ") +
                  actualText + " is " + describe(actual) + ", expected " + expectedText + " = " + describe(expected)};
}
void verify(bool ok, const char* text, const std::string& detail, const char* file, int line);

}   // namespace contract

#define CONTRACT_COMPARE(actual, expected)                                                                             \
    ::contract::compare((actual), (expected), #actual, #expected, std::string(), __FILE__, __LINE__)
// CONTRACT_COMPARE in a loop: `where` (a std::string) names the row.
#define CONTRACT_COMPARE_AT(actual, expected, where)                                                                   \
    ::contract::compare((actual), (expected), #actual, #expected, (where), __FILE__, __LINE__)
#define CONTRACT_VERIFY(condition, detail) ::contract::verify((condition), #condition, (detail), __FILE__, __LINE__)
