/*
 * Passes what live reading sees to the timeline and, while logging, to a log file. Round events
 * and steps reach m_recorder through the connections made in the constructor; the record events it
 * makes come back through its sink, take(). That method also remembers how the current live
 * session began, so that startLog() can open a file in mid-session. The m_logging flag decides
 * whether an event goes on to the writer; the timeline is fed either way.
 */
#include "RecordKeeper.h"

#include "cComm.h"
#include "LiveReader.h"
#include "TimelineWindow.h"
#include "UiText.h"

#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

RecordKeeper::RecordKeeper(LiveReader& live, const TickSource& ticks, QObject* parent)
    : QObject(parent), m_live(live), m_ticks(ticks) {
    m_recorder.setSink([this](const record::Event& e) { take(e); });
    connect(&m_live, &LiveReader::roundEvent, this, [this](const PollRound::Event& e) {
        // Measured afresh at each start: with the wall clock at 1,000,000 ms and the ticks at
        // 4,000 the offset is 996,000, so tick 4,250 stands for 1,000,250.
        if (e.kind == PollRound::Event::Kind::Started) {
            // The round keeps the ticks' time; the record keeps the wall clock's.
            m_recorder.setWallOffsetMs(QDateTime::currentMSecsSinceEpoch() - m_ticks.tickCount());
            m_recorder.setEndpoint(m_live.endpoint().toStdString());
        }
        // Comes after the offset and endpoint are set, so the recorder already has this round's
        // values when it handles Started.
        m_recorder.onEvent(e, m_live.round());
    });
    connect(&m_live, &LiveReader::roundStep, this,
            [this](PollRound::Step step) { m_recorder.onStep(step, m_live.round(), m_ticks.tickCount()); });
}

RecordKeeper::~RecordKeeper() {
    m_log.stop();
    // The window has no parent to delete it, and it was built on m_timeline, so it must go before
    // the members do.
    delete m_window.data();
}

void RecordKeeper::take(const record::Event& e) {
    m_timeline.feed(e);
    switch (e.kind) {
    case record::EventKind::LiveStart:
        m_liveOn = true;
        m_start = e;
        // An answer from the previous session must not be posted behind the new LiveStart.
        m_haveAnswered = false;
        break;
    case record::EventKind::Answered:
        m_answered = e;
        m_haveAnswered = true;
        break;
    case record::EventKind::LiveStop: m_liveOn = false; break;
    default: break;
    }
    if (m_logging) m_log.post(e);
}

void RecordKeeper::clear() {
    m_timeline.clear();
    if (m_window) m_window->refresh();
}

void RecordKeeper::showTimeline(QWidget* window) {
    if (!m_window) {
        m_window = new TimelineWindow(m_timeline);
        m_window->setObjectName(QStringLiteral("timelineWindow"));
        // Closing only hides the window, so a later call shows the same one without placing it
        // again.
        m_window->setAttribute(Qt::WA_DeleteOnClose, false);
        if (window) {
            // Beside the main window, on the right, or on the left when there is no room.
            const QRect frame = window->frameGeometry();
            QPoint at(frame.right() + 1, frame.top());
            if (const QScreen* screen = window->screen()) {
                const QRect room = screen->availableGeometry();
                // A frame from 300 to 1499 puts a window 500 wide at 1500; 2000 is beyond a right
                // edge of 1919, and 300 - 500 = -200 is raised to the screen's left edge.
                if (at.x() + m_window->width() > room.right())
                    at.setX(std::max(room.left(), frame.left() - m_window->width()));
            }
            m_window->move(at);
        }
    }
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

QString RecordKeeper::PickLogFile(QWidget* parent) {
    const QString csv = Tq38::tr("CSV 文件 (*.csv)");
    const QString jsonl = Tq38::tr("JSON Lines 文件 (*.jsonl)");
    QString filter = csv;
    QString path =
        QFileDialog::getSaveFileName(parent, Tq38::tr("记录到文件"), QString(), csv + QStringLiteral(";;") + jsonl,
                                     &filter, QFileDialog::DontConfirmOverwrite);
    // The extension matters beyond the name: startLog() chooses the format from the path.
    if (!path.isEmpty() && QFileInfo(path).suffix().isEmpty())
        path += filter == jsonl ? QStringLiteral(".jsonl") : QStringLiteral(".csv");
    return path;
}

QString RecordKeeper::startLog(const QString& path) {
    stopLog();
    record::LogOptions options;
    options.format = record::LogFormatForPath(path.toStdString());
    const std::string why = m_log.start(path.toStdString(), options, [this](const std::string& error) {
        // On the writer's thread: the rest is the window's.
        const QString text = QString::fromStdString(error);
        // The text is captured by value because the call runs later, on the keeper's thread.
        QMetaObject::invokeMethod(
            this, [this, text] { logFailed(text); }, Qt::QueuedConnection);
    });
    if (!why.empty()) return QString::fromStdString(why);
    m_logging = true;
    m_logPath = path;
    // Logging begun while live: the file starts with the endpoint and the states.
    if (m_liveOn) {
        m_log.post(m_start);
        if (m_haveAnswered) m_log.post(m_answered);
    }
    emit logLine(Tq38::tr("记录到文件: %1").arg(path));
    emit loggingChanged(true);
    return QString();
}

void RecordKeeper::stopLog() {
    if (!m_logging) return;
    m_logging = false;
    m_log.stop();
    emit logLine(Tq38::tr("停止记录: %1 (%2 行)").arg(m_logPath).arg(m_log.linesWritten()));
    emit loggingChanged(false);
}

void RecordKeeper::logFailed(const QString& why) {
    if (!m_logging) return;
    m_logging = false;
    m_log.stop();
    emit logLine(Tq38::tr("记录到文件已停止: %1: %2; 实时读取继续").arg(m_logPath, why));
    emit loggingChanged(false);
}

// Uses the same ticks the wall offset was measured against, as the steps do.
void RecordKeeper::offline(const QString& why) { m_recorder.offline(why.toStdString(), m_ticks.tickCount()); }

void RecordKeeper::reconnected() { m_recorder.reconnected(m_ticks.tickCount()); }
