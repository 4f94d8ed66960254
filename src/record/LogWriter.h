#pragma once
// Writes the record's events to a log file on a thread of its own, so that a
// slow disk never delays a poll. Plain C++ (std::thread), no Qt; for the
// window and tq38ctl.
//
// post() never blocks: it puts the event in a queue of at most queueLimit
// events and returns; beyond that events are dropped, counted, and the count
// is written as a "dropped" line once there is room again. The thread turns
// events into lines (LogComposer), writes each line whole (LogFile) and,
// after each batch it takes from the queue, syncs the file to the disk.
//
// A failure (full disk, a removed folder, no permission, the file size
// limit) stops the logging: the file is closed with what was written, later
// events are ignored, error() says why and onStopped is called once, on the
// writer's thread (a window passes it on to its own thread).
#include "LogFile.h"
#include "LogSchema.h"
#include "RecordEvent.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace record {

struct LogOptions {
    LogFormat format = LogFormat::Csv;
    LogRotation rotation;
    std::size_t queueLimit = 10000;
    int lineWaitMs = 1000;   // a device or FIFO: the longest wait for room for one line
};

class LogWriter {
public:
    LogWriter() = default;
    ~LogWriter();   // stop()
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    // Opens path (on the caller's thread: an error is known at once) and
    // starts the thread: "" or why not. A writer already running is stopped
    // first. Starting during live reading: post a LiveStart and the last
    // Answered, so that the file begins with the endpoint and the states.
    std::string start(const std::string& path, const LogOptions& options,
                      std::function<void(const std::string& error)> onStopped = {});
    // Queues one event; never blocks on the file.
    void post(const Event& event);
    // Waits until every event posted so far is written and synced (tests,
    // and tq38ctl before it exits).
    void flush();
    // Writes what is queued, closes the file and ends the thread. Bounded: a
    // device or FIFO reader that does not keep up is not waited for, the
    // lines that do not fit are dropped.
    void stop();

    bool running() const { return m_running.load() && !m_failed.load(); }
    // Why logging stopped; "" while it runs or after a plain stop().
    std::string error() const;
    // The file written to (a symbolic link's target).
    std::string target() const;
    std::uint64_t linesWritten() const { return m_written.load(); }
    // Events the full queue dropped, and lines that a device or FIFO reader
    // left no room for.
    std::uint64_t eventsDropped() const { return m_droppedTotal.load(); }

private:
    void run();
    void writeRecords(const std::vector<LogRecord>& records);

    LogOptions m_options;
    LogFile m_file;
    LogComposer m_composer;
    LogRecord m_continued;          // the first line of a file after a rotation
    std::function<void(const std::string&)> m_onStopped;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<Event> m_queue;
    std::uint64_t m_dropped = 0;    // since the last "dropped" line; under m_mutex
    std::uint64_t m_posted = 0;     // under m_mutex
    std::uint64_t m_done = 0;       // events written (or given up); under m_mutex
    bool m_stopping = false;
    std::string m_error;            // under m_mutex
    std::string m_target;           // under m_mutex

    std::atomic<bool> m_running{false};
    std::atomic<bool> m_failed{false};
    std::atomic<bool> m_hurry{false};   // stop(): no waiting on a slow reader
    std::atomic<std::uint64_t> m_written{0};
    std::atomic<std::uint64_t> m_droppedTotal{0};
    std::thread m_thread;
};

}   // namespace record
