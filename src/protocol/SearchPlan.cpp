/*
 * Steps a caller-owned cursor through the ports and, within a port, through the usable rates, and
 * works out how long to wait for a probe's answer. The plan itself holds only the port list. A
 * fresh cursor goes to next(), rate() then reads it, and leavePort() makes the following next()
 * change port.
 */
#include "SearchPlan.h"

#include "CommandSet.h"
#include "Module.h"

#include <utility>

const std::vector<int>& SearchPlan::Rates() {
    static const std::vector<int> rates = [] {
        std::vector<int> r;
        for (int rate : CommandSet::kDeviceRates) {
            if (rate != CommandSet::kUnusableRate) r.push_back(rate);
        }
        return r;
    }();
    return rates;
}

std::vector<int> SearchPlan::DefaultPorts() {
    std::vector<int> ports;
    for (int n = kFirstPort; n <= kLastPort; ++n) ports.push_back(n);
    return ports;
}

int SearchPlan::AwaitTime(int probeBytes, int rate) {
    // The probe's wire time / rate * 4.5 * 1000 ms, rounded half to even, in exact
    // integer arithmetic (37.5 must round to 38, not to 37 by a binary fraction).
    int computed = 0;
    if (probeBytes > 0 && rate > 0) {
        // 80 wire bits at 9600 give 360000 / 9600 = 37 remainder 4800, an exact tie on an odd
        // quotient: 38, which the floor then lifts to 100.
        const long long num = Module::WireBits(static_cast<std::size_t>(probeBytes)) * 4500;
        long long q = num / rate;
        const long long twiceRem = 2 * (num % rate);
        if (twiceRem > rate || (twiceRem == rate && (q % 2) != 0)) ++q;
        computed = q > 1000000 ? 1000000 : static_cast<int>(q);
    }
    return computed < kMinAwaitMs ? kMinAwaitMs : computed;
}

SearchPlan::SearchPlan(std::vector<int> ports) : m_ports(std::move(ports)) {}

bool SearchPlan::next(Cursor& c) const {
    const int lastIndex = static_cast<int>(Rates().size()) - 1;
    // Port 0 marks a fresh cursor, which must take portIndex 0 without stepping past it.
    if (c.port == 0 || c.rateIndex >= lastIndex) {
        if (c.port != 0) ++c.portIndex;
        c.rateIndex = -1;
        if (c.portIndex >= m_ports.size()) {
            c.port = m_ports.empty() ? kFirstPort : m_ports.back() + 1;
            return false;
        }
        c.port = m_ports[c.portIndex];
    }
    ++c.rateIndex;
    return true;
}

// At the last index next() sees this port's rates as used up.
void SearchPlan::leavePort(Cursor& c) const { c.rateIndex = static_cast<int>(Rates().size()) - 1; }

int SearchPlan::rate(const Cursor& c) {
    if (c.rateIndex < 0 || c.rateIndex >= static_cast<int>(Rates().size())) return 0;
    return Rates()[static_cast<std::size_t>(c.rateIndex)];
}
