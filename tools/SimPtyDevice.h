#pragma once
// The simulator's device as plugging sees it: the pseudo-terminal with its
// link. It vanishes as a pulled USB adapter does (the host's open device
// hangs up, the link goes) and appears as a new pseudo-terminal, whose path
// is printed on standard output as a line of its own and the link set to it.
#include "SimLinks.h"
#include "SimPlug.h"

#include <string>

class SimPtyDevice final : public SimDevice {
public:
    SimPtyDevice(SimPty& pty, std::string link) : m_pty(pty), m_link(std::move(link)) {}
    int appear(int baud) override;
    void vanish() override;

private:
    SimPty& m_pty;
    std::string m_link;
};
