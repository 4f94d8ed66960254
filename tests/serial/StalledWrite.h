#pragma once
// A write into a line whose far end takes nothing more, for real-time tests.
#include "PortLayer.h"

#include <QElapsedTimer>
#include <QTest>

#include <vector>

// Writes more than the line can hold through port, twice: each write must
// end within timeoutMs (plus a second for a loaded machine) with part of the
// bytes or SIO_TIMEOUT. Prints what the first write took.
inline void checkWritesGiveUp(PortLayer& io, int port, int timeoutMs, std::size_t size) {
    const std::vector<std::uint8_t> big(size, 0x55);
    QElapsedTimer t;
    t.start();
    const int r = io.sio_write(port, big.data(), int(big.size()));
    const qint64 ms = t.elapsed();
    qInfo("write timeout %d ms into a stalled line: gave up after %lld ms, result %d", timeoutMs, ms, r);
    QVERIFY2(r == SIO_TIMEOUT || (r > 0 && r < int(big.size())), "a stalled line cannot take it all");
    QVERIFY2(ms < timeoutMs + 1000, "the write must give up within its timeout");
    // The next write into the (nearly) full line is bounded as well; the
    // kernel may have made a little room meanwhile.
    t.restart();
    const int r2 = io.sio_write(port, big.data(), int(big.size()));
    QVERIFY(r2 == SIO_TIMEOUT || (r2 > 0 && r2 < int(big.size())));
    QVERIFY(t.elapsed() < timeoutMs + 1000);
}
