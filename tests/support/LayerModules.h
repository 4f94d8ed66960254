#pragma once
// Modules behind the in-memory port layer, answering on simulated time. Each
// hears the writes on its port at its rate and, delayMs of simulated time
// later, puts its answer on the line (a port closed by then loses it; with no
// delay the answer is there as the write returns). A module is either the
// simulated TQ38 (registers and real replies) or a line that answers every
// write with fixed bytes.
#include "ByteArray.h"
#include "FakeClock.h"
#include "FakePortLayer.h"
#include "SimModule.h"

#include <functional>
#include <map>
#include <optional>

class LayerModules {
public:
    // Takes over io.onWrite.
    LayerModules(FakePortLayer& io, FakeClock& clock);
    LayerModules(const LayerModules&) = delete;
    LayerModules& operator=(const LayerModules&) = delete;

    // The simulated module on port, heard at rate (bit/s); it stays in place
    // and can be changed through the reference.
    SimModule& place(int port, int rate, const SimModule& module, int delayMs = 0);
    // Fixed bytes in answer to every write on port at rate.
    void answer(int port, int rate, const ByteArray& bytes, int delayMs = 0);
    // What goes on the line on port instead of a module's reply: the line's
    // faults (a corrupted answer, an adapter's echo ahead of it, ...). Gets
    // the request and the reply; an empty result puts nothing on the line.
    void shape(int port, std::function<ByteArray(const ByteArray& request, const ByteArray& reply)> f) {
        m_shapes[port] = std::move(f);
    }

private:
    struct Module {
        int delayMs = 0;
        std::optional<SimModule> sim;
        ByteArray bytes;
    };
    void heard(int port, int baudCode, const ByteArray& bytes);

    FakePortLayer& m_io;
    FakeClock& m_clock;
    std::map<int, std::map<int, Module>> m_modules;   // port -> rate -> module
    std::map<int, std::function<ByteArray(const ByteArray&, const ByteArray&)>> m_shapes;
};
