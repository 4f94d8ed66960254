/*
 * Opens the pseudo-terminal, then makes the link if one is named, and prints the path only once
 * both worked; a failure closes the terminal.
 */
#include "SimPtyDevice.h"

#include <cstdio>

int SimPtyDevice::appear(int baud) {
    if (!m_pty.open(baud)) {
        m_pty.close();
        return -1;
    }
    if (!m_link.empty() && !makeLink(m_link, m_pty.path())) {
        m_pty.close();
        return -1;
    }
    std::printf("%s\n", m_pty.path().c_str());
    std::fflush(stdout);
    return m_pty.master();
}

void SimPtyDevice::vanish() {
    if (!m_link.empty()) removeLink(m_link, m_pty.path());
    m_pty.close();
}
