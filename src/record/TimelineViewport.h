#pragma once
// The span of time a timeline shows across its width, and how zooming and
// scrolling move it. Plain C++, no Qt.
//
// x runs from 0 (left) to widthPx (right); the right edge is endMs, and each
// pixel is msPerPx milliseconds. Newest at the right.
#include <cstdint>

namespace record {

struct Viewport {
    static constexpr double kMinMsPerPx = 1.0;                        // deepest zoom: 1 ms a pixel
    static constexpr double kMaxSpanMs = 8.0 * 24 * 3600 * 1000;      // widest: eight days across

    double endMs = 0;
    double msPerPx = 100;
    int widthPx = 1;

    double spanMs() const { return msPerPx * widthPx; }
    double startMs() const { return endMs - spanMs(); }
    double timeAt(double x) const { return endMs - (widthPx - x) * msPerPx; }
    double xAt(double timeMs) const { return widthPx - (endMs - timeMs) / msPerPx; }

    // The scale clamped to [kMinMsPerPx, kMaxSpanMs / widthPx].
    double maxMsPerPx() const;

    // Zoomed by factor (above 1: in, more detail) keeping the time at x where
    // it is on the screen.
    Viewport zoomedAround(double x, double factor) const;
    // Moved by dxPx pixels: positive shows later times, negative earlier.
    Viewport scrolledBy(double dxPx) const;
    // The right edge at the present.
    Viewport endingAt(double nowMs) const;
    // Kept inside what can be shown: the right edge no later than nowMs, and
    // no earlier than one screen after the record's start (firstMs).
    Viewport clampedTo(double firstMs, double nowMs) const;
    // The same span on a new width: the right edge and the scale stay.
    Viewport resized(int widthPx) const;
};

}   // namespace record
