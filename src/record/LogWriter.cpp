/*
 * Moves events from the posting thread to a writer thread through a queue guarded by m_mutex.
 * start() resets the shared state and opens the file before the thread exists. run() then takes
 * the whole queue at once and formats and writes it without holding the lock. m_wake tells the
 * thread of work or a stop, and m_idle tells flush() that a batch is finished. m_posted and m_done
 * are what flush() compares, so an event that post() accepts or drops must end up in both.
 */
#include "LogWriter.h"

#include "LocalTime.h"

#ifndef _WIN32
#include <csignal>
#include <pthread.h>
#endif

namespace record {

LogWriter::~LogWriter() { stop(); }

std::string LogWriter::start(const std::string& path, const LogOptions& options,
                             std::function<void(const std::string&)> onStopped) {
    // Joins an earlier thread first: the options, the composer and the callback below are read by
    // run() without a lock. It also sets m_hurry and m_stopping, so both are reset further down.
    stop();
    m_options = options;
    m_composer = LogComposer();
    m_onStopped = std::move(onStopped);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.clear();
        m_dropped = m_posted = m_done = 0;
        m_stopping = false;
        m_error.clear();
        m_target.clear();
    }
    m_failed = false;
    m_hurry = false;
    m_file.setHurry(&m_hurry);
    m_written = 0;
    m_droppedTotal = 0;
    const std::string why = m_file.open(path, options.rotation, options.lineWaitMs);
    if (!why.empty()) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_error = why;
        return why;
    }
    const LogFormat format = options.format;
    // Start lines depend on the format and on rotation: CSV gets its header row, JSON Lines has
    // none, and only a rotated file also carries on the last states, stamped with the time passed
    // in.
    m_file.setStartLines([this, format](std::int64_t t, bool rotated) {
        std::vector<std::string> lines;
        if (format == LogFormat::Csv) lines.push_back(CsvHeader());
        if (rotated) {
            LogRecord r = m_continued;
            r.timeMs = t;
            lines.push_back(FormatLine(r, format));
        }
        return lines;
    });
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_target = m_file.target();
    }
    m_running = true;
    m_thread = std::thread([this] { run(); });
    return std::string();
}

// Does nothing before a successful start(), after a failure or once stop() has begun. Those events
// are not counted in m_posted, so flush() does not wait for them.
void LogWriter::post(const Event& event) {
    if (!m_running.load() || m_failed.load()) return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping) return;
        ++m_posted;
        if (m_queue.size() >= m_options.queueLimit) {
            ++m_dropped;
            // A dropped event never reaches run(), so it counts as done here; otherwise m_done
            // would stay below m_posted and flush() would hang.
            ++m_done;
            ++m_droppedTotal;
            return;
        }
        m_queue.push_back(event);
    }
    m_wake.notify_one();
}

void LogWriter::flush() {
    std::unique_lock<std::mutex> lock(m_mutex);
    const std::uint64_t target = m_posted;
    // Without a running thread nothing would raise m_done, hence the second condition.
    m_idle.wait(lock, [&] { return m_done >= target || !m_running.load(); });
}

void LogWriter::stop() {
    // Set before the join, so that a write already waiting on a slow reader can see it. With no
    // thread started, the rest is harmless.
    m_hurry = true;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable()) m_thread.join();
    m_file.close();
    m_running = false;
    m_idle.notify_all();
}

std::string LogWriter::error() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_error;
}

std::string LogWriter::target() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_target;
}

void LogWriter::writeRecords(const std::vector<LogRecord>& records) {
    for (const LogRecord& r : records) {
        if (m_failed.load()) return;
        const LogFile::Result result = m_file.write(FormatLine(r, m_options.format), r.timeMs);
        if (result == LogFile::Result::Written) {
            ++m_written;
        } else if (result == LogFile::Result::Dropped) {
            // A "dropped" line that is dropped itself hands its count on.
            const std::uint64_t n = r.event == "dropped" ? static_cast<std::uint64_t>(r.count) : 1;
            std::lock_guard<std::mutex> lock(m_mutex);
            m_dropped += n;
            if (r.event != "dropped") ++m_droppedTotal;
        } else {
            m_failed = true;
        }
    }
}

void LogWriter::run() {
#ifndef _WIN32
    // A write beyond the file size limit fails with EFBIG, and one to a FIFO
    // whose reader left with EPIPE, instead of ending the process: both
    // signals go to the thread that wrote, and this thread blocks them.
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGXFSZ);
    sigaddset(&block, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &block, nullptr);
#endif
    std::deque<Event> batch;
    for (;;) {
        std::uint64_t dropped = 0;
        bool stopping = false;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [&] { return m_stopping || !m_queue.empty(); });
            // The batch is empty here, so the swap empties the queue and keeps the lock short.
            // m_stopping is read under the same lock, and post() adds nothing once it is set, so
            // the batch taken with it is the last.
            batch.swap(m_queue);
            dropped = m_dropped;
            m_dropped = 0;
            stopping = m_stopping;
        }
        if (!m_failed.load()) {
            if (dropped > 0) {
                LogRecord r;
                // The line goes ahead of the batch, so it takes the first event's time to keep the
                // file in time order.
                r.timeMs = batch.empty() ? NowMs() : batch.front().timeMs;
                r.event = "dropped";
                r.count = static_cast<long long>(dropped);
                writeRecords({r});
            }
            for (const Event& e : batch) {
                // A file that rotation opens within this event's lines goes on
                // from the state before it.
                m_continued = m_composer.continued(e.timeMs);
                writeRecords(m_composer.feed(e));
            }
            if (!m_failed.load() && m_file.sync() == LogFile::Result::Failed) m_failed = true;
        }
        const std::size_t taken = batch.size();
        batch.clear();
        bool report = false;
        std::string why;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done += taken;
            // m_error is still empty only at the first failure, which makes the report happen
            // once. The queued events are given up and counted as done, to release flush(). The
            // loop then goes on until stop(), discarding what a racing post() may still have
            // queued.
            if (m_failed.load() && m_error.empty()) {
                m_error = m_file.error().empty() ? std::string("write error") : m_file.error();
                why = m_error;
                report = true;
                m_done += m_queue.size();
                m_queue.clear();
            }
        }
        m_idle.notify_all();
        if (report) {
            m_file.close();
            // Called without m_mutex, so the callback may call error(). It must not call stop() or
            // start(), which would join the thread it runs on.
            if (m_onStopped) m_onStopped(why);
        }
        if (stopping) break;
    }
}

}   // namespace record
