#pragma once
// Local wall-clock time as text, for trace lines and module check records.
#include <string>

namespace ctl {

// "14:03:27.512"
std::string ClockText();
// "2026-05-04T14:03:27.512" (local time, no zone)
std::string IsoTimeText();

}   // namespace ctl
