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
// through and never replaced; a FIFO without a reader is an error, not a wait.
// A file size limit (RLIMIT_FSIZE) is a write error: SIGXFSZ is ignored while
// writing. Once renamed, the directory is synced too, so the new name
// survives a power cut. Plain C++, no Qt.
#include <functional>
#include <string>

namespace FileOut {

// Writes text to path; "" on success, else why not (one line).
std::string Write(const std::string& path, const std::string& text);

// The moments of replacing a regular file: the new text is whole on the disk
// beside it, and it has the file's name. A test that stops the writer at
// each finds either the old text or the new.
enum class Stage { PartOnDisk, Renamed };
// The same, calling at(stage) at each moment (not for a device or FIFO).
std::string Write(const std::string& path, const std::string& text, const std::function<void(Stage)>& at);

// Whether a file can be written to path, for a check before anything else is
// done: "" when it can, else why not. For a regular file a probe of
// probeBytes is written beside it (and removed), so a full disk is found
// before the work starts; a device or FIFO must be open for writing to us.
std::string Check(const std::string& path, std::size_t probeBytes);

}   // namespace FileOut
