#pragma once
// The quiet-line policy, one for the window and tq38ctl. Modbus RTU answers
// carry no transaction number: after an exchange that ended without its
// answer, a module that answered late would answer into the next request. So
// the next request goes out only once the line has been quiet for as long as
// the missed answer was waited for, dropping what comes, and at most
// kBound times that in all, so that a line that never falls quiet cannot
// hold the requests back for ever. Plain C++: the callers bring their clocks.
namespace QuietLine {

// The longest wait, in multiples of the wait for a quiet line.
inline constexpr int kBound = 4;

// True when the wait is over: the line has been quiet for quietMs of the
// waitMs asked, or elapsedMs since the wait began have reached the bound.
constexpr bool Reached(long long elapsedMs, long long quietMs, long long waitMs) {
    return quietMs >= waitMs || elapsedMs >= kBound * waitMs;
}

}   // namespace QuietLine
