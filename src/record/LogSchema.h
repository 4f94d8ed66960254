#pragma once
// The log's lines: which events give which lines (LogComposer), and the line
// itself as CSV or JSON Lines. One schema for the window and tq38ctl; it is
// described in docs/log-format.md. Plain C++, no Qt.
#include "RecordEvent.h"

#include <cstdint>
#include <string>
#include <vector>

namespace record {

constexpr int kLogSchema = 1;

enum class LogFormat { Csv, JsonLines };

// By the file's extension: .jsonl, .ndjson and .json are JSON Lines, anything
// else CSV.
LogFormat LogFormatForPath(const std::string& path);
// "csv" / "jsonl" (also "json", "ndjson"); false for anything else.
bool ParseLogFormat(const std::string& name, LogFormat& format);

// One line of the log, before it is written as text.
struct LogRecord {
    std::int64_t timeMs = 0;
    std::string event;               // start, state, change, failed, failed_end, offline, reconnect, stop, continued, dropped
    std::string endpoint;            // start, continued
    int station = -1;                // start, continued; -1: none
    States states = AllAt(Level::None);   // on and off; unknown and none are written empty
    std::string changed;             // change: the channels that changed, "IN2 RY1"
    long long count = -1;            // failed_end: failed rounds; dropped: lines; -1: none
    long long durationMs = -1;       // failed_end, reconnect: how long it lasted; -1: none
    std::string detail;              // failed, offline: why
};

// The field names, in the order of the CSV columns and the JSON keys.
const std::vector<std::string>& LogFields();
// The CSV header row and a record as a CSV row, each with its "\n".
std::string CsvHeader();
std::string FormatCsv(const LogRecord& r);
// A record as one JSON object on one line, with its "\n".
std::string FormatJson(const LogRecord& r);
std::string FormatLine(const LogRecord& r, LogFormat format);

// Turns the record's events into log lines. Every change is one line; the
// failed rounds of one outage are two lines: "failed" at the first (with why)
// and "failed_end" when the outage ends (an answer, an offline gap or a stop)
// with the count of rounds and its length.
class LogComposer {
public:
    std::vector<LogRecord> feed(const Event& e);
    // The line a new file of a rotated log starts with: the endpoint, the
    // station and the states last read.
    LogRecord continued(std::int64_t timeMs) const;

private:
    void endOutage(std::int64_t timeMs, std::vector<LogRecord>& out);

    std::string m_endpoint;
    int m_station = -1;
    States m_states = AllAt(Level::Unknown);   // the last level read of each channel
    bool m_answeredSinceStart = false;
    long long m_failedRounds = 0;
    std::int64_t m_outageSince = 0;
    bool m_offline = false;
    std::int64_t m_offlineSince = 0;
};

}   // namespace record
