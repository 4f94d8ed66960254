#include "LogSchema.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "LocalTime.h"

namespace record {

namespace {

bool known(Level l) { return l == Level::On || l == Level::Off; }

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// One physical line: line breaks and other control characters become spaces,
// bytes that are not UTF-8 become '?'.
std::string oneLine(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7F) {
            out += ' ';
            ++i;
            continue;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        const int len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        bool ok = len > 0 && i + len <= s.size() && c >= 0xC2 && c <= 0xF4;
        for (int k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
        if (ok) {
            out.append(s, i, static_cast<std::size_t>(len));
            i += static_cast<std::size_t>(len);
        } else {
            out += '?';
            ++i;
        }
    }
    return out;
}

std::string csvField(const std::string& raw) {
    const std::string s = oneLine(raw);
    if (s.find_first_of(",\"") == std::string::npos && (s.empty() || (s.front() != ' ' && s.back() != ' ')))
        return s;
    std::string out = "\"";
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + '"';
}

std::string jsonString(const std::string& raw) {
    const std::string s = oneLine(raw);
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + '"';
}

// The fields of a record as texts, and whether each is a JSON number ("" is
// empty in CSV and null in JSON).
struct Field {
    std::string text;
    bool number;
};

std::vector<Field> fieldsOf(const LogRecord& r) {
    std::vector<Field> f;
    f.reserve(LogFields().size());
    f.push_back({std::to_string(kLogSchema), true});
    f.push_back({IsoLocalMs(r.timeMs), false});
    f.push_back({r.event, false});
    f.push_back({r.endpoint, false});
    f.push_back({r.station >= 0 ? std::to_string(r.station) : std::string(), true});
    for (Level l : r.states) f.push_back({l == Level::On ? "1" : l == Level::Off ? "0" : "", true});
    f.push_back({r.changed, false});
    f.push_back({r.count >= 0 ? std::to_string(r.count) : std::string(), true});
    f.push_back({r.durationMs >= 0 ? std::to_string(r.durationMs) : std::string(), true});
    f.push_back({r.detail, false});
    return f;
}

}   // namespace

LogFormat LogFormatForPath(const std::string& path) {
    const std::string p = lower(path);
    return endsWith(p, ".jsonl") || endsWith(p, ".ndjson") || endsWith(p, ".json") ? LogFormat::JsonLines
                                                                                     : LogFormat::Csv;
}

bool ParseLogFormat(const std::string& name, LogFormat& format) {
    const std::string n = lower(name);
    if (n == "csv") {
        format = LogFormat::Csv;
        return true;
    }
    if (n == "jsonl" || n == "json" || n == "ndjson") {
        format = LogFormat::JsonLines;
        return true;
    }
    return false;
}

const std::vector<std::string>& LogFields() {
    static const std::vector<std::string> fields = [] {
        std::vector<std::string> f = {"schema", "time", "event", "endpoint", "station"};
        for (int c = 0; c < kChannels; ++c) f.push_back(ChannelName(c));
        for (const char* n : {"changed", "count", "duration_ms", "detail"}) f.push_back(n);
        return f;
    }();
    return fields;
}

std::string CsvHeader() {
    std::string line;
    for (const std::string& name : LogFields()) line += (line.empty() ? "" : ",") + name;
    return line + "\n";
}

std::string FormatCsv(const LogRecord& r) {
    std::string line;
    bool first = true;
    for (const Field& f : fieldsOf(r)) {
        if (!first) line += ',';
        first = false;
        line += csvField(f.text);
    }
    return line + "\n";
}

std::string FormatJson(const LogRecord& r) {
    const std::vector<Field> fields = fieldsOf(r);
    const std::vector<std::string>& names = LogFields();
    std::string line = "{";
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i) line += ',';
        line += '"' + names[i] + "\":";
        if (fields[i].text.empty())
            line += "null";
        else
            line += fields[i].number ? fields[i].text : jsonString(fields[i].text);
    }
    return line + "}\n";
}

std::string FormatLine(const LogRecord& r, LogFormat format) {
    return format == LogFormat::Csv ? FormatCsv(r) : FormatJson(r);
}

void LogComposer::endOutage(std::int64_t t, std::vector<LogRecord>& out) {
    if (m_failedRounds == 0) return;
    LogRecord r;
    r.timeMs = t;
    r.event = "failed_end";
    r.count = m_failedRounds;
    r.durationMs = std::max<std::int64_t>(0, t - m_outageSince);
    out.push_back(r);
    m_failedRounds = 0;
}

std::vector<LogRecord> LogComposer::feed(const Event& e) {
    std::vector<LogRecord> out;
    LogRecord r;
    r.timeMs = e.timeMs;
    switch (e.kind) {
    case EventKind::LiveStart:
        endOutage(e.timeMs, out);
        m_endpoint = e.endpoint;
        m_station = e.station;
        m_states = AllAt(Level::Unknown);
        m_answeredSinceStart = false;
        m_offline = false;
        r.event = "start";
        r.endpoint = m_endpoint;
        r.station = m_station;
        out.push_back(r);
        break;
    case EventKind::Answered: {
        endOutage(e.timeMs, out);
        std::string changed;
        for (int c = 0; c < kChannels; ++c) {
            if (!known(e.states[c])) continue;
            if (known(m_states[c]) && m_states[c] != e.states[c]) changed += (changed.empty() ? "" : " ") + std::string(ChannelName(c));
            m_states[c] = e.states[c];
        }
        const bool first = !m_answeredSinceStart;
        m_answeredSinceStart = true;
        if (first || !changed.empty()) {
            r.event = first && changed.empty() ? "state" : "change";
            r.states = m_states;
            r.changed = changed;
            out.push_back(r);
        }
        break;
    }
    case EventKind::FailedRound:
        if (m_failedRounds++ == 0) {
            m_outageSince = e.timeMs;
            r.event = "failed";
            r.detail = e.error;
            out.push_back(r);
        }
        break;
    case EventKind::OfflineGap:
        endOutage(e.timeMs, out);
        if (!m_offline) {
            m_offline = true;
            m_offlineSince = e.timeMs;
            r.event = "offline";
            r.detail = e.error;
            out.push_back(r);
        }
        break;
    case EventKind::Reconnect:
        if (m_offline) {
            m_offline = false;
            r.event = "reconnect";
            r.durationMs = std::max<std::int64_t>(0, e.timeMs - m_offlineSince);
            out.push_back(r);
        }
        break;
    case EventKind::LiveStop:
        endOutage(e.timeMs, out);
        m_offline = false;
        r.event = "stop";
        out.push_back(r);
        break;
    }
    return out;
}

LogRecord LogComposer::continued(std::int64_t t) const {
    LogRecord r;
    r.timeMs = t;
    r.event = "continued";
    r.endpoint = m_endpoint;
    r.station = m_station;
    r.states = m_states;
    return r;
}

}   // namespace record
