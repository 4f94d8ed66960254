/*
 * Keeps the state of each plan row in memory and in a progress file, in step with each other.
 * load() takes the lock, then read() checks each entry against the plan. After that claim(),
 * markDone() and release() each build a changed copy of the rows and hand it to save(), which puts
 * it in place and writes text() to disk, or restores the old rows if that fails. Decide() only
 * looks at this state to choose the next action; the caller has to carry it out.
 */
#include "LineProgress.h"

#include "NumberText.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sys/stat.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace Line {

namespace {

// Written by text() and compared as a whole line by read(), so a change to it makes existing
// progress files unreadable.
constexpr const char* kHeader = "tq38-line-progress 1";

// The % itself must be escaped too, or a position that holds the characters %09 would come back as
// a tab. It is written as %2509, which unescape() turns into %09 again.
std::string escape(const std::string& s) {
    std::string out;
    for (const char c : s) {
        if (c == '%') out += "%25";
        else if (c == '\t') out += "%09";
        else if (c == '\n') out += "%0A";
        else if (c == '\r') out += "%0D";
        else out += c;
    }
    return out;
}

// Accepts only the four codes that escape() writes. A % near the end gives a shorter code, which
// matches none of them and returns false.
bool unescape(const std::string& s, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        const std::string code = s.substr(i + 1, 2);
        if (code == "25") out += '%';
        else if (code == "09") out += '\t';
        else if (code == "0A") out += '\n';
        else if (code == "0D") out += '\r';
        else return false;
        i += 2;
    }
    return true;
}

// Returns at least one field, even for an empty line, so read() may use f[0] untested. Empty
// fields are kept, so the count of fields can be checked.
std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> f;
    std::size_t at = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', at);
        f.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
        if (tab == std::string::npos) return f;
        at = tab + 1;
    }
}

}   // namespace

std::string Progress::PathFor(const std::string& planPath) { return planPath + ".progress"; }

Progress::~Progress() { unlock(); }

#ifdef _WIN32
// A handle value of nullptr in m_lock means that no lock is held. The lock lasts as long as the
// handle is open.
std::string Progress::lock(const std::string& path) {
    unlock();
    const std::string name = path + ".lock";
    // Shared with no one: a second program's open fails until this one ends.
    HANDLE h = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return GetLastError() == ERROR_SHARING_VIOLATION ? path + ": another program works on this plan"
                                                         : "cannot create " + name;
    }
    m_lock = h;
    return std::string();
}

void Progress::unlock() {
    if (m_lock) CloseHandle(static_cast<HANDLE>(m_lock));
    m_lock = nullptr;
}
#else
std::string Progress::lock(const std::string& path) {
    // Needed when load() is called again: flock() treats a second open of the same file as a
    // rival, even within one program, and would refuse it.
    unlock();
    // The lock sits on a file of its own because a save replaces the progress file by a rename,
    // and a lock on that would stay with the replaced file.
    const std::string name = path + ".lock";
    // O_CLOEXEC keeps the descriptor out of programs started from here; one that inherited it
    // would hold the lock on after this program ends.
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) return "cannot create " + name + ": " + std::strerror(errno);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first, since close() may change errno.
        const int e = errno;
        ::close(fd);
        return e == EWOULDBLOCK ? path + ": another program works on this plan"
                                : "cannot lock " + name + ": " + std::strerror(e);
    }
    m_lock = fd;
    return std::string();
}

// Closing the descriptor drops the lock; the lock file itself stays on the disk. -1 means none
// held, as 0 is a valid descriptor.
void Progress::unlock() {
    if (m_lock >= 0) ::close(m_lock);
    m_lock = -1;
}
#endif

std::string Progress::load(const std::string& path, const Plan& plan) {
    // Only the address is kept, so the plan must outlive this object and its rows must stay
    // unchanged.
    m_plan = &plan;
    m_path = path;
    std::string problem = lock(path);
    if (problem.empty()) problem = read(path, plan);
    if (!problem.empty()) {
        // Nothing to work with, and nothing is written.
        unlock();
        m_rows.clear();
        // The empty path marks that nothing is loaded: unusable() then refuses each change, and no
        // save can reach the file.
        m_path.clear();
    }
    return problem;
}

std::string Progress::read(const std::string& path, const Plan& plan) {
    m_rows.assign(plan.rows.size(), Row{});
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::string();   // a fresh start
    if ((st.st_mode & S_IFMT) != S_IFREG) return path + ": not a regular file";
    std::ifstream in(path, std::ios::binary);
    if (!in) return path + ": cannot be read";
    // Entries are gathered apart and copied to m_rows only once the whole file has proved good.
    std::vector<Row> rows(plan.rows.size());
    std::string line;
    int number = 0;
    const auto bad = [&](const std::string& why) { return path + " line " + std::to_string(number) + ": " + why; };
    while (std::getline(in, line)) {
        ++number;
        if (number == 1) {
            if (line != kHeader) return bad("not a progress file of tq38 (it starts \"" + line.substr(0, 40) + "\")");
            continue;
        }
        if (line.empty()) continue;
        const std::vector<std::string> f = split(line);
        const bool done = f[0] == "done";
        if (!((done && f.size() == 5) || (f[0] == "claimed" && f.size() == 4))) return bad("damaged entry");
        std::string position, certificate;
        int address = 0, rate = 0;
        if (!unescape(f[1], position) || !NumberText::Parse(f[2], 1, 247, address) ||
            !NumberText::Parse(f[3], 1, 1000000, rate) || (done && !unescape(f[4], certificate)))
            return bad("damaged entry");
        // Rows are found by position, not by order, so the plan may be sorted anew or get more
        // rows between runs.
        std::size_t r = 0;
        while (r < plan.rows.size() && plan.rows[r].position != position) ++r;
        if (r == plan.rows.size())
            return bad("the position \"" + position + "\" (address " + f[2] + ") is not in the plan any more");
        // A module may already have the address and rate noted here, so a plan that now says
        // otherwise is refused rather than followed.
        if (plan.rows[r].address != address || plan.rows[r].rate != rate)
            return bad("the position \"" + position + "\" got address " + f[2] + " at " + f[3] +
                       " bit/s, but the plan now says address " + std::to_string(plan.rows[r].address) + " at " +
                       std::to_string(plan.rows[r].rate) + " bit/s");
        if (rows[r].state != RowState::Todo) return bad("the position \"" + position + "\" is listed twice");
        rows[r].state = done ? RowState::Done : RowState::Claimed;
        rows[r].certificate = certificate;
    }
    // No line was read. An existing but empty file is an error, not a fresh start, because the
    // progress it may have held is unknown.
    if (number == 0) return path + ": empty (not a progress file of tq38)";
    m_rows = rows;
    return std::string();
}

int Progress::nextRow() const {
    for (std::size_t r = 0; r < m_rows.size(); ++r)
        if (m_rows[r].state == RowState::Todo) return static_cast<int>(r);
    return -1;
}

// Searches the plan, whatever the state of the row. ParsePlan() lets each address in once, so the
// first match is the only one.
int Progress::rowWithAddress(int address) const {
    if (!m_plan) return -1;
    for (std::size_t r = 0; r < m_plan->rows.size(); ++r)
        if (m_plan->rows[r].address == address) return static_cast<int>(r);
    return -1;
}

std::size_t Progress::count(RowState s) const {
    std::size_t n = 0;
    for (const Row& r : m_rows) n += r.state == s;
    return n;
}

std::string Progress::unusable(std::size_t row) const {
    if (m_path.empty()) return "no progress file is loaded";
    if (row >= m_rows.size()) return "the plan has no row " + std::to_string(row + 1);
    return std::string();
}

std::string Progress::claim(std::size_t row) {
    if (const std::string why = unusable(row); !why.empty()) return why;
    if (m_rows[row].state != RowState::Todo) return std::string();
    std::vector<Row> next = m_rows;
    next[row].state = RowState::Claimed;
    return save(std::move(next));
}

// Does not ask for an earlier claim. Called again for a done row, it replaces the certificate's
// name.
std::string Progress::markDone(std::size_t row, const std::string& certificate) {
    if (const std::string why = unusable(row); !why.empty()) return why;
    std::vector<Row> next = m_rows;
    next[row].state = RowState::Done;
    next[row].certificate = certificate;
    return save(std::move(next));
}

std::string Progress::release(std::size_t row) {
    if (const std::string why = unusable(row); !why.empty()) return why;
    if (m_rows[row].state != RowState::Claimed) return std::string();
    std::vector<Row> next = m_rows;
    next[row].state = RowState::Todo;
    return save(std::move(next));
}

std::string Progress::text() const {
    std::string t = std::string(kHeader) + "\n";
    for (std::size_t r = 0; r < m_rows.size(); ++r) {
        if (m_rows[r].state == RowState::Todo) continue;
        const PlanRow& p = m_plan->rows[r];
        t += (m_rows[r].state == RowState::Done ? "done\t" : "claimed\t") + escape(p.position) + "\t" +
             std::to_string(p.address) + "\t" + std::to_string(p.rate);
        if (m_rows[r].state == RowState::Done) t += "\t" + escape(m_rows[r].certificate);
        t += "\n";
    }
    return t;
}

std::string Progress::save(std::vector<Row> next) {
    std::vector<Row> before = std::move(m_rows);
    // The new rows must be in place before the write, because text() works from m_rows.
    m_rows = std::move(next);
    const std::string problem = FileOut::Write(m_path, text(), m_hook);
    if (!problem.empty()) {
        m_rows = std::move(before);
        return "cannot write the progress file " + m_path + ": " + problem;
    }
    return std::string();
}

Decision Decide(const Progress& p, int address, bool takeAsNew) {
    const int at = p.rowWithAddress(address);
    if (at >= 0 && p.state(static_cast<std::size_t>(at)) == RowState::Claimed) return {Decision::Kind::Resume, at};
    if (at >= 0 && p.state(static_cast<std::size_t>(at)) == RowState::Done && !takeAsNew)
        return {Decision::Kind::AlreadyDone, at};
    const int next = p.nextRow();
    return next >= 0 ? Decision{Decision::Kind::Commission, next} : Decision{Decision::Kind::PlanDone, -1};
}

}   // namespace Line
