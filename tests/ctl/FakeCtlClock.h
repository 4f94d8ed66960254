#pragma once
// tq38ctl's clock on the fake clock: waiting moves simulated time.
#include "CtlLink.h"
#include "FakeClock.h"

class FakeCtlClock : public ctl::CtlClock {
public:
    explicit FakeCtlClock(FakeClock& c) : m_c(c) {}
    std::int64_t nowMs() override { return static_cast<std::int64_t>(m_c.now()); }
    void sleepMs(int ms) override { m_c.advance(static_cast<std::uint64_t>(ms)); }

private:
    FakeClock& m_c;
};
