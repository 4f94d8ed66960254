#pragma once
// The station the window's commands go to, and following the module when its
// address is set. After an address write to a non-zero station the module
// answers at its new address only: once the write is confirmed the station
// follows it; while the answer is awaited, or when it never came (the module
// may or may not have taken the new address), no command goes out, so that
// none is sent to a station that no longer answers. Choosing the station
// again (连接设置) or station 0 ends that.
#include "ByteArray.h"

#include <QString>

#include <cstdint>
#include <optional>

class StationFollower {
public:
    int station() const { return m_station; }
    void choose(int station);
    // "" when a command may go out now, else the monitor's line saying why not.
    QString refusal() const;
    // A frame went out: an address write at a non-zero station is awaited.
    void sent(const ByteArray& frame);
    // The exchange of frame ended, confirmed or not: the monitor's line ("" for none).
    QString ended(const ByteArray& frame, bool confirmed);

private:
    int m_station = 0;
    std::optional<std::uint16_t> m_pending;   // the address a write awaited sets
    bool m_unknown = false;                   // the module's station is not known
};
