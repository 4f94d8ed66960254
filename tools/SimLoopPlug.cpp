// The simulator's loop with modules plugged in and out.
#include "SimIo.h"
#include "SimLog.h"
#include "SimLoop.h"
#include "SimPlug.h"

void Simulator::setPlug(SimPlug* plug) {
    m_plug = plug;
    m_plugChanges = plug ? plug->changes() : 0;
    if (plug) plug->start(m_io.now());
}

void Simulator::plugged() {
    // An unchanged count keeps the line and the bytes on their way; without this test every step
    // with a plug would build a new line and lose them.
    if (!m_plug || m_plug->changes() == m_plugChanges || !m_ptyLine) return;
    m_plugChanges = m_plug->changes();
    m_master = m_plug->fd();
    std::vector<SimModule*> on;
    for (SimModule& m : m_mods) on.push_back(&m);
    m_ptyLine = std::make_unique<SimLine>(on, m_ptyOptions, m_log.sink(), false);
}
