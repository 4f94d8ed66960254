/*
 * Turns a short script into the record::Event list that tests post, and converts channel levels to
 * and from text. eventsOf cuts the script into steps and passes an answer's levels through
 * statesOf; textOf goes the other way. Nothing is rejected: a missing or unreadable word falls
 * back to a default.
 */
#pragma once
// Events written as the tests write them: "0 start; 100 ans 1000000000;
// 300 fail; 350 off; 400 back; 500 stop". States are ten characters, IN1..IN4
// then RY1..RY6: 1 on, 0 off, ? unknown, - none.
#include "RecordEvent.h"

#include <QString>
#include <QStringList>
#include <vector>

inline record::States statesOf(const QString& text) {
    // Channels beyond the end of a short text stay Unknown, and characters beyond kChannels are
    // ignored.
    record::States s = record::AllAt(record::Level::Unknown);
    for (int c = 0; c < record::kChannels && c < text.size(); ++c) {
        const QChar ch = text[c];
        s[c] = ch == '1' ? record::Level::On : ch == '0' ? record::Level::Off : ch == '-' ? record::Level::None
                                                                                           : record::Level::Unknown;
    }
    return s;
}

inline QString textOf(const record::States& s) {
    QString t;
    for (record::Level l : s)
        t += l == record::Level::On ? '1' : l == record::Level::Off ? '0' : l == record::Level::None ? '-' : '?';
    return t;
}

// baseMs is added to every time.
inline std::vector<record::Event> eventsOf(const QString& script, qint64 baseMs = 0) {
    std::vector<record::Event> events;
    for (const QString& step : script.split(';', Qt::SkipEmptyParts)) {
        // simplified() drops the blank left after each ';', so the time is word 0 and the kind
        // word 1.
        const QStringList w = step.simplified().split(' ');
        record::Event e;
        e.timeMs = baseMs + w.value(0).toLongLong();
        const QString k = w.value(1);
        if (k == "start") {
            e.kind = record::EventKind::LiveStart;
            e.endpoint = w.value(2, "COM3").toStdString();
            e.station = w.value(3, "0").toInt();
        } else if (k == "ans") {
            e.kind = record::EventKind::Answered;
            e.states = statesOf(w.value(2));
        } else if (k == "fail") {
            e.kind = record::EventKind::FailedRound;
            // The rest of the step, rejoined with single blanks; it cannot hold a ';', which ends
            // the step.
            e.error = w.mid(2).join(' ').toStdString();
            if (e.error.empty()) e.error = "no answer";
        } else if (k == "off") {
            e.kind = record::EventKind::OfflineGap;
            e.error = "the device is gone";
        } else if (k == "back") {
            e.kind = record::EventKind::Reconnect;
        } else {
            // "stop" and any word not matched above.
            e.kind = record::EventKind::LiveStop;
        }
        events.push_back(e);
    }
    return events;
}
