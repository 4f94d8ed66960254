/*
 * Routes each write on the in-memory port layer to the module registered for its port and rate,
 * and feeds the reply back. The write hook and delayed replies capture this object, so it must
 * outlive them.
 */
#include "LayerModules.h"

#include "PortLayer.h"

LayerModules::LayerModules(FakePortLayer& io, FakeClock& clock) : m_io(io), m_clock(clock) {
    m_io.onWrite = [this](int port, int baudCode, const ByteArray& bytes) { heard(port, baudCode, bytes); };
}

SimModule& LayerModules::place(int port, int rate, const SimModule& module, int delayMs) {
    Module& m = m_modules[port][rate];
    // Map entries do not move, so the returned reference survives placements elsewhere; a second
    // call for this port and rate overwrites the module.
    m = Module{delayMs, module, {}};
    return *m.sim;
}

void LayerModules::answer(int port, int rate, const ByteArray& bytes, int delayMs) {
    m_modules[port][rate] = Module{delayMs, std::nullopt, bytes};
}

void LayerModules::heard(int port, int baudCode, const ByteArray& bytes) {
    const auto pit = m_modules.find(port);
    if (pit == m_modules.end()) return;
    const auto rit = pit->second.find(SioBaudRateOfCode(baudCode));
    if (rit == pit->second.end()) return;
    Module& m = rit->second;
    ByteArray reply = m.sim ? m.sim->handle(bytes) : m.bytes;
    const auto shape = m_shapes.find(port);
    if (shape != m_shapes.end() && shape->second) reply = shape->second(bytes, reply);
    if (reply.empty()) return;
    if (m.delayMs <= 0) {
        m_io.feed(port, reply);
        return;
    }
    m_clock.at(m_clock.now() + static_cast<std::uint64_t>(m.delayMs), [this, port, reply] {
        // Checked when due, since feed would keep the bytes for a reopened port.
        if (m_io.isOpen(port)) m_io.feed(port, reply);
    });
}
