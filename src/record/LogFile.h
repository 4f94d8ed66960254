#pragma once
// The log's file: whole lines appended to a path the user named, with
// rotation. Plain C++, no Qt. Not thread-safe: LogWriter drives it from its
// own thread.
//
// - Only a regular file is created or appended to (O_APPEND), one write() per
//   line, so a process killed at any point leaves whole lines only. A write
//   that the system cuts short (a full disk, a file size limit) is taken back
//   with ftruncate, so no half line stays either.
// - A symbolic link is followed and never replaced; rotation renames its
//   target. A file keeps its mode (a 0600 log stays 0600, and so do the files
//   rotation opens after it).
// - A character device or a FIFO is written through, not blocking: a FIFO
//   without a reader is an error at the open; a reader that does not keep up
//   gets a bounded wait per line (lineWaitMs), then the line is dropped and
//   counted. Device and FIFO logs are not rotated.
// - Rotation: before a line that would take the file past maxBytes, or on the
//   first line of a new local day (daily), the file is closed whole and
//   renamed to PATH.1 (PATH.1 to PATH.2 and so on, the oldest beyond keep
//   removed); a new PATH is opened and starts with startLines().
// - A failure stops the file: it is closed, error() says why in one line, and
//   nothing more is written; what was written stays.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace record {

struct LogRotation {
    std::uint64_t maxBytes = 10ull * 1024 * 1024;   // 0: no rotation by size
    bool daily = false;
    int keep = 5;                                   // rotated files kept: PATH.1 .. PATH.keep
};

class LogFile {
public:
    enum class Result { Written, Dropped, Failed };

    LogFile() = default;
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Opens path for appending: "" or why not. Writes nothing yet.
    std::string open(const std::string& path, const LogRotation& rotation, int lineWaitMs = 1000);
    // The lines a file starts with: a new or empty regular file, a device or
    // FIFO once opened (the CSV header), and each file after a rotation
    // (rotated: the header and the state so far). timeMs is the time of the
    // line about to be written.
    using StartLines = std::function<std::vector<std::string>(std::int64_t timeMs, bool rotated)>;
    void setStartLines(StartLines startLines) {
        m_startLines = std::move(startLines);
    }

    // While *hurry is true a device or FIFO gets no wait for room: a line that
    // does not fit at once is dropped (a log being stopped). Not owned.
    void setHurry(const std::atomic<bool>* hurry) { m_hurry = hurry; }

    // Writes one line, ending in "\n", of the time timeMs (for rotation by day).
    Result write(const std::string& line, std::int64_t timeMs);
    // Pushes what was written to the disk (fdatasync) and checks that the
    // path still leads to the file (a folder removed under it is a failure).
    Result sync();
    void close();

    bool isOpen() const { return m_fd >= 0; }
    // A device or FIFO written through.
    bool isSpecial() const { return m_special; }
    const std::string& error() const { return m_error; }
    // The file written to (the link's target for a symbolic link).
    const std::string& target() const { return m_target; }
    std::uint64_t size() const { return m_size; }

private:
    Result fail(const std::string& why);
    std::string openTarget(bool rotated);
    Result writeRaw(const std::string& line);
    Result writeStart(std::int64_t timeMs, bool rotated);
    Result rotate(std::int64_t timeMs);

    std::string m_path;
    std::string m_target;
    LogRotation m_rotation;
    int m_lineWaitMs = 1000;
    int m_fd = -1;
    bool m_special = false;
    bool m_needStart = false;
    bool m_rotated = false;      // the start lines due are those after a rotation
    bool m_wroteLine = false;    // a line beyond the start lines is in this file
    unsigned m_uid = 0, m_gid = 0;
    unsigned m_mode = 0;
    std::uint64_t m_size = 0;
    std::uint64_t m_dev = 0, m_ino = 0;
    int m_day = 0;
    std::string m_error;
    StartLines m_startLines;
    const std::atomic<bool>* m_hurry = nullptr;
};

}   // namespace record
