#pragma once
// The serial port object on simulated time: a real cComm over the in-memory
// port layer, its polling timer on a fake clock.
#include "Bytes.h"
#include "FakeClock.h"
#include "FakePortLayer.h"
#include "Global.h"
#include "cComm.h"

#include <QSignalSpy>
#include <QtTest>
#include <memory>
#include <numeric>

// Records the polling timer's state at each open, so a test can see that an
// open runs with polling stopped.
class SpyPortLayer : public FakePortLayer {
public:
    Timer* timer = nullptr;
    std::vector<bool> timerAtOpen;

protected:
    int doOpen(int port) override {
        if (timer) timerAtOpen.push_back(timer->isEnabled());
        return FakePortLayer::doOpen(port);
    }
};

struct Rig {
    explicit Rig(std::uint32_t startTick = 0) : clock(startTick) {
        timer = clock.createFakeTimer();
        io.timer = timer.get();
        comm = std::make_unique<cComm>(io, clock);
        comm->InitObject(*timer);
        QObject::connect(comm.get(), &cComm::OnComm, [this] { onCommAt.push_back(clock.now()); });
    }
    FakeClock clock;
    SpyPortLayer io;
    std::unique_ptr<FakeTimer> timer;
    std::unique_ptr<cComm> comm;
    std::vector<std::uint64_t> onCommAt;   // simulated time of each OnComm
};

inline ByteArray pattern(int n, int seed = 0) {
    ByteArray out(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>((i * 7 + seed) & 0xFF);
    return out;
}

inline QStringList ops(const FakePortLayer& io) {
    QStringList out;
    for (const auto& c : io.calls) out << QString::fromStdString(c.op);
    return out;
}

using Times = std::vector<std::uint64_t>;

Q_DECLARE_METATYPE(ByteArray)
