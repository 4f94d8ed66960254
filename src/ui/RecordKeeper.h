#pragma once
// RecordKeeper: the record of what live reading saw. It takes the live
// reader's round events (turned into record events by PollRecorder, as
// tq38ctl watch does), feeds the timeline with them from the first live
// reading on, whether its window is shown or not, and, while logging, the
// log file. The timeline window 时间线 is made the first time it is asked
// for. No widget of its own.
#include "LogWriter.h"
#include "PollRecord.h"
#include "Timeline.h"
#include "Timer.h"

#include <QObject>
#include <QPointer>
#include <QString>

class LiveReader;
class QWidget;
#include "TimelineWindow.h"

class RecordKeeper : public QObject {
    Q_OBJECT
public:
    // Borrowed; both must outlive the keeper.
    RecordKeeper(LiveReader& live, const TickSource& ticks, QObject* parent = nullptr);
    ~RecordKeeper() override;

    const record::Timeline& timeline() const { return m_timeline; }
    // Empties the timeline (on 打开, and 清除时间线); the log goes on.
    void clear();
    // The device went away (why: in words) and the window retries it; it is
    // back. An offline gap in the timeline and the log.
    void offline(const QString& why);
    void reconnected();
    // Shows the timeline window beside window (made on the first call).
    void showTimeline(QWidget* window);
    TimelineWindow* timelineWindow() const { return m_window; }

    // The save-file dialog for a log: CSV or JSON Lines, the chosen filter's
    // extension added to a name without one; "" when cancelled.
    static QString PickLogFile(QWidget* parent);
    // Starts logging to path (CSV, or JSON Lines by its extension): "" or why not.
    QString startLog(const QString& path);
    void stopLog();
    bool logging() const { return m_logging; }
    QString logPath() const { return m_logPath; }
    const record::LogWriter& log() const { return m_log; }

signals:
    // A line for the monitor (logging started, stopped or failed).
    void logLine(const QString& line);
    void loggingChanged(bool on);

private:
    void take(const record::Event& e);
    void logFailed(const QString& why);

    LiveReader& m_live;
    const TickSource& m_ticks;
    record::Timeline m_timeline;
    record::PollRecorder m_recorder;
    record::LogWriter m_log;
    bool m_logging = false;
    QString m_logPath;
    bool m_liveOn = false;      // between LiveStart and LiveStop
    record::Event m_start;      // the last LiveStart
    record::Event m_answered;   // the last Answered since it
    bool m_haveAnswered = false;
    QPointer<TimelineWindow> m_window;
};
