/*
 * Turns a millisecond count since 1970 into local wall-clock text. Both text forms go through
 * localAt, which splits the count into calendar fields and milliseconds, so the two parts belong
 * to the same instant.
 */
#include "TimeText.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace ctl {

namespace {

struct LocalNow {
    std::tm tm{};
    int ms = 0;
};

LocalNow localAt(std::int64_t epochMs) {
    const std::time_t secs = static_cast<std::time_t>(epochMs / 1000);
    LocalNow n;
    // The remainder that whole seconds drop: 1500 gives 1 s and 500 ms.
    n.ms = static_cast<int>(epochMs % 1000);
#ifdef _WIN32
    localtime_s(&n.tm, &secs);
#else
    localtime_r(&secs, &n.tm);
#endif
    return n;
}

LocalNow localNow() { return localAt(EpochMs()); }

}   // namespace

std::int64_t EpochMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string ClockText() { return ClockTextAt(EpochMs()); }

std::string ClockTextAt(std::int64_t epochMs) {
    const LocalNow n = localAt(epochMs);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", n.tm.tm_hour, n.tm.tm_min, n.tm.tm_sec, n.ms);
    return buf;
}

std::string IsoTimeText() {
    const LocalNow n = localNow();
    char buf[48];
    // tm_year counts from 1900 and tm_mon from 0, hence the additions.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", n.tm.tm_year + 1900, n.tm.tm_mon + 1,
                  n.tm.tm_mday, n.tm.tm_hour, n.tm.tm_min, n.tm.tm_sec, n.ms);
    return buf;
}

}   // namespace ctl
