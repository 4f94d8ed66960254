/*
 * Zooms, scrolls and limits a time window given by its end, scale and width; the operations return
 * a changed copy.
 */
#include "TimelineViewport.h"

#include <algorithm>

namespace record {

// Never below kMinMsPerPx, so the clamps that use it have ordered limits.
double Viewport::maxMsPerPx() const { return std::max(kMinMsPerPx, kMaxSpanMs / std::max(widthPx, 1)); }

Viewport Viewport::zoomedAround(double x, double factor) const {
    // Written this way to reject NaN as well.
    if (!(factor > 0)) return *this;
    Viewport v = *this;
    const double anchor = timeAt(x);
    v.msPerPx = std::clamp(msPerPx / factor, kMinMsPerPx, maxMsPerPx());
    // Uses the clamped scale, so the time under x stays put even at a zoom limit. With 600 px
    // right of x, going from 10 to 5 ms per px puts the end 3000 ms after the anchor, not 6000.
    v.endMs = anchor + (widthPx - x) * v.msPerPx;
    return v;
}

Viewport Viewport::scrolledBy(double dxPx) const {
    Viewport v = *this;
    v.endMs += dxPx * msPerPx;
    return v;
}

Viewport Viewport::endingAt(double nowMs) const {
    Viewport v = *this;
    v.endMs = nowMs;
    return v;
}

Viewport Viewport::clampedTo(double firstMs, double nowMs) const {
    Viewport v = *this;
    v.msPerPx = std::clamp(msPerPx, kMinMsPerPx, maxMsPerPx());
    // A record shorter than the view makes both limits nowMs, pinning the end there.
    const double earliestEnd = std::min(firstMs + v.spanMs(), nowMs);
    v.endMs = std::clamp(v.endMs, earliestEnd, nowMs);
    return v;
}

Viewport Viewport::resized(int w) const {
    Viewport v = *this;
    v.widthPx = std::max(w, 1);
    v.msPerPx = std::clamp(msPerPx, kMinMsPerPx, v.maxMsPerPx());
    return v;
}

}   // namespace record
