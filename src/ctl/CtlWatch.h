#pragma once
// tq38ctl watch: the four inputs and six relays polled at an interval, one
// line per change (JSON Lines with --json), a summary at the end.
//
// A poll is one poll round (PollRound: its reads, the single-read fallback,
// the verdict on every answer); a failed poll shows nothing, and the next
// one waits for a quiet line first. Each line carries
// the local time, to the millisecond, at which the read that saw the change
// was answered. The first line gives the state at start. The watch ends at
// the duration, after the count of changes, or when stop is set (Ctrl+C,
// SIGTERM, SIGHUP), with exit 0; with exit 1 when no request has been
// answered for longer than the silence bound, when no poll succeeded, when
// the module was silent at the end, or when the connection or device is lost
// (naming the port), unless reconnect is set: then an "offline" line, a
// try to open the port again about once a second, and a "reconnect" line
// once it is back (also when the port did not open at the start); a watch
// still offline at its duration ends with exit 1; with exit 2 at once when the lines cannot be written or
// their reader has gone (a closed pipe, seen between polls without waiting
// for a change to write), the summary then in the error.
// Plain C++ over a CtlLink and its clock.
#include "CtlLink.h"
#include "Module.h"
#include "PollRound.h"
#include "RecordEvent.h"

#include <csignal>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

namespace ctl {

// The shortest interval the default takes, in ms (the poll round's floor).
inline constexpr int kWatchMinIntervalMs = PollRound::kMinIntervalMs;
// No request answered for this long (or for five intervals, when longer) ends the watch with exit 1.
inline constexpr int kWatchSilenceMs = PollRound::kSilenceMs;

// The default interval at rate for a poll of the given reads: the poll
// round's (twice its wire time, so that other masters' traffic, on a
// gateway another station's, gets the rest of the line): 86 ms at
// 9600 bit/s, so that a change lasting 200 ms is seen at least twice.
int WatchDefaultIntervalMs(int rate, bool blockRead = true);

struct WatchOptions {
    int intervalMs = 0;                                 // 0: WatchDefaultIntervalMs
    std::int64_t durationMs = 0;                        // 0: no limit
    long count = 0;                                     // changes to see; 0: no limit
    bool json = false;                                  // JSON Lines
    int station = 0;                                    // the station the requests go to
    int rate = Module::kDefaultRate;                                    // the line rate, for the default interval
    std::function<int(const ByteArray&)> timeoutFor;    // the reply timeout of a request
    const volatile std::sig_atomic_t* stop = nullptr;   // set by Ctrl+C, SIGTERM, SIGHUP
    std::function<bool()> outputGone;                   // the lines' reader has gone; null: never
    // The record's events (the log file), with wall-clock times: the link's
    // clock plus wallOffsetMs. endpoint: the port's name on the start line.
    std::function<void(const record::Event&)> record;
    std::int64_t wallOffsetMs = 0;
    std::string endpoint;
    // Rides out a vanished device: the port is opened again about once a
    // second (reopen: "" once it is open, or why not) instead of ending with exit 1.
    bool reconnect = false;
    std::function<std::string()> reopen;
    // With reconnect: why the port did not open at the start (the adapter not
    // plugged in yet, the device server not up). The watch begins offline
    // and opens the port through reopen once it is there; "": it is open.
    std::string offlineAtStart;
};

// While the device is gone, reopen is tried this often.
inline constexpr int kWatchReopenMs = 1000;

struct WatchResult {
    int exit = 0;        // 0, 1 (module silent, no poll succeeded, connection lost) or 2 (output not written)
    std::string error;   // one line, when exit != 0; with exit 2 it ends with the summary
    long changes = 0;
    long polls = 0;
    long failedPolls = 0;
};

// stamp: the local time text ("14:03:27.512") of a reading of the link's clock.
WatchResult RunWatch(CtlLink& link, CtlClock& clock, const WatchOptions& o, std::ostream& out,
                     const std::function<std::string(std::int64_t)>& stamp);

}   // namespace ctl
