#pragma once
// Writing a whole file to a path the user named.
//
// A regular file (or one that does not exist yet) is written to a file of
// its own beside it and renamed into place once it is whole and on the disk:
// a write that fails leaves the old file as it was, and nothing beside it.
// The new file takes the old one's permissions and, where the system allows,
// its owner. A hard link to the old file keeps the old text. A symbolic link
// is followed: its target is replaced, the link stays a link. Anything else
// (a character device such as /dev/null or /dev/stdout, a FIFO) is written
// through and never replaced; a FIFO without a reader is an error, not a wait,
// and a reader that takes nothing for kThroughTimeoutMs or goes away before
// the end (EPIPE: the programs ignore SIGPIPE) is an error too.
// A file size limit (RLIMIT_FSIZE) is a write error: SIGXFSZ is ignored while
// writing. Once renamed, the directory is synced too, so the new name
// survives a power cut. Paths are in the system's encoding on POSIX and in
// UTF-8 on Windows, where they go through the wide-character calls. Plain
// C++, no Qt.
#include <functional>
#include <string>

namespace FileOut {

// How long a write to a device or FIFO may wait for its reader to take the
// text: a reader that keeps a FIFO open without reading holds nobody up
// for longer.
inline constexpr int kThroughTimeoutMs = 3000;

// The moments of replacing a regular file: the new text is whole on the disk
// beside it, and it has the file's name. A test that stops the writer at
// each finds either the old text or the new.
enum class Stage { PartOnDisk, Renamed };

// One path to be written once, checked first (check(), then write()). For a
// device or FIFO the check opens it and keeps it open until the write, so
// that a program reading a FIFO gets the text and no end of file in between.
class Destination {
public:
    // throughTimeoutMs: the bound of a write to a device or FIFO.
    explicit Destination(std::string path, int throughTimeoutMs = kThroughTimeoutMs);
    ~Destination();
    Destination(const Destination&) = delete;
    Destination& operator=(const Destination&) = delete;

    const std::string& path() const { return m_path; }

    // Whether a file can be written there, for a check before anything else
    // is done: "" when it can, else why not. For a regular file a probe of
    // probeBytes is written beside it (and removed), so a full disk is found
    // before the work starts. A read-only file (no write permission, or no
    // write bit at all) is not replaced, nor is another user's file in a
    // directory whose sticky bit lets only the owner replace it. A device
    // or FIFO must open for writing (a FIFO without a reader does not) and
    // take a write of nothing (/dev/full does not).
    std::string check(std::size_t probeBytes);

    // Writes text there; "" on success, else why not (one line). at, when
    // given, is called at each Stage (not for a device or FIFO).
    std::string write(const std::string& text, const std::function<void(Stage)>& at = nullptr);

private:
    std::string m_path;
    int m_throughTimeoutMs;
    int m_fd = -1;   // the device or FIFO opened by check(), until write()
};

// Writes text to path; "" on success, else why not (one line).
std::string Write(const std::string& path, const std::string& text, int throughTimeoutMs = kThroughTimeoutMs);
// The same, calling at(stage) at each moment of replacing a regular file.
std::string Write(const std::string& path, const std::string& text, const std::function<void(Stage)>& at);

}   // namespace FileOut
