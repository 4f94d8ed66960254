/*
 * Walks a chain of symbolic links one hop at a time, at most 40, and returns the first path that
 * is no link or cannot be examined, so a file that does not exist yet is also an end.
 */
#include "FollowLinks.h"

#ifndef _WIN32
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

std::string FollowLinks(const std::string& path, std::string& problem) {
    std::string p = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
        std::vector<char> buf(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 2);
        const ssize_t n = ::readlink(p.c_str(), buf.data(), buf.size() - 1);
        if (n < 0) return p;
        std::string target(buf.data(), static_cast<std::size_t>(n));
        if (target.empty()) return p;
        // A relative target counts from the link's own directory: a/b pointing to c gives a/c.
        if (target[0] != '/') {
            const std::size_t slash = p.rfind('/');
            if (slash != std::string::npos) target = p.substr(0, slash + 1) + target;
        }
        p = target;
    }
    problem = std::strerror(ELOOP);
    return std::string();
}
#endif
