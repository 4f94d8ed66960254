#include "LocalTime.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace record {

namespace {

struct Local {
    std::tm tm{};
    int ms = 0;
    long offsetSeconds = 0;
};

Local localAt(std::int64_t epochMs) {
    std::int64_t secs = epochMs / 1000;
    int ms = static_cast<int>(epochMs % 1000);
    if (ms < 0) {
        ms += 1000;
        --secs;
    }
    const std::time_t t = static_cast<std::time_t>(secs);
    Local l;
    l.ms = ms;
#ifdef _WIN32
    localtime_s(&l.tm, &t);
    std::tm copy = l.tm;
    l.offsetSeconds = static_cast<long>(_mkgmtime(&copy) - t);
#else
    localtime_r(&t, &l.tm);
    l.offsetSeconds = l.tm.tm_gmtoff;
#endif
    return l;
}

}   // namespace

std::string IsoLocalMs(std::int64_t epochMs) {
    const Local l = localAt(epochMs);
    const long off = l.offsetSeconds < 0 ? -l.offsetSeconds : l.offsetSeconds;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02ld:%02ld", l.tm.tm_year + 1900,
                  l.tm.tm_mon + 1, l.tm.tm_mday, l.tm.tm_hour, l.tm.tm_min, l.tm.tm_sec, l.ms,
                  l.offsetSeconds < 0 ? '-' : '+', off / 3600, (off % 3600) / 60);
    return buf;
}

int LocalDay(std::int64_t epochMs) {
    const Local l = localAt(epochMs);
    return (l.tm.tm_year + 1900) * 10000 + (l.tm.tm_mon + 1) * 100 + l.tm.tm_mday;
}

std::int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}   // namespace record
