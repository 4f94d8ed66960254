#pragma once
// Where a production line stands with its plan: the progress file beside the
// plan (PLAN.progress). Plain C++, no Qt.
//
// A row is todo, claimed or done:
// - claimed: written before the first request that gives a module the row's
//   address. From then on the address may be out there, so the row is never
//   offered to another module: it is finished by a module that answers at
//   that address (the same module, back after an interruption), or given
//   back by the operator (release()).
// - done: the module was set, verified and its certificate written; written
//   after the certificate, and never undone.
// The file is replaced whole after each change (written beside it, synced,
// renamed, the directory synced): a kill or a power cut at any moment leaves
// the last change or the one before, never a mix. So no address is given
// twice and no done row is lost.
//
// The file is text, one entry a line, fields separated by tabs (a tab,
// line break or % in a field written as %09, %0A, %0D, %25):
//   tq38-line-progress 1
//   claimed POSITION ADDRESS RATE
//   done    POSITION ADDRESS RATE CERTIFICATE
// Each entry must match a row of the plan in position, address and rate;
// rows added to the plan later are todo.
//
// One program at a time works on a plan: load() takes PATH.lock (an
// advisory lock the system drops when the program ends, however it ends),
// and a second program that loads the same progress is refused.
#include "FileOut.h"
#include "LinePlan.h"

#include <functional>
#include <string>
#include <vector>

namespace Line {

enum class RowState { Todo, Claimed, Done };

class Progress {
public:
    Progress() = default;
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // The progress file of the plan at planPath: "plan.csv" -> "plan.csv.progress".
    static std::string PathFor(const std::string& planPath);

    // Takes the lock and reads the progress of plan from path; a file that
    // does not exist is a fresh start. "" on success, else why the file
    // cannot be used (it is then left as it is: nothing is written over it,
    // and this object holds no rows).
    std::string load(const std::string& path, const Plan& plan);

    std::size_t rows() const { return m_rows.size(); }
    RowState state(std::size_t row) const { return m_rows.at(row).state; }
    const std::string& certificate(std::size_t row) const { return m_rows.at(row).certificate; }
    // The first todo row, or -1 when none is left.
    int nextRow() const;
    // The row of the plan with this address, or -1.
    int rowWithAddress(int address) const;
    std::size_t count(RowState s) const;
    bool allDone() const { return count(RowState::Done) == m_rows.size(); }

    // Each writes the file before it returns; "" on success, else why not
    // (the state is then as before, in memory and on the disk; a row out of
    // range or no progress loaded is refused too).
    // todo -> claimed (a claimed row stays claimed).
    std::string claim(std::size_t row);
    // todo or claimed -> done, with the certificate's file.
    std::string markDone(std::size_t row, const std::string& certificate);
    // claimed -> todo: the operator says the address was not given.
    std::string release(std::size_t row);

    // For tests: called at each stage of every save.
    void setSaveHook(std::function<void(FileOut::Stage)> hook) { m_hook = std::move(hook); }

    // The file's text for the state held.
    std::string text() const;

private:
    struct Row {
        RowState state = RowState::Todo;
        std::string certificate;
    };
    std::string save(std::vector<Row> next);
    std::string read(const std::string& path, const Plan& plan);
    std::string unusable(std::size_t row) const;
    std::string lock(const std::string& path);
    void unlock();

    const Plan* m_plan = nullptr;
    std::string m_path;
    std::vector<Row> m_rows;
    std::function<void(FileOut::Stage)> m_hook;
#ifdef _WIN32
    void* m_lock = nullptr;   // the lock file's handle, opened for no one else
#else
    int m_lock = -1;   // the lock file, flock()ed
#endif
};

// What the line does with a module it found answering at station address
// `address`:
// - Resume a claimed row with that address: the module that was being set
//   when the line stopped; set its address and rate (again), verify, and go
//   on to its certificate;
// - AlreadyDone, for the address of a done row: report the module with that
//   row's position, and change nothing unless the operator says it is a new
//   module: then decide again with takeAsNew;
// - otherwise Commission the first todo row (claim it, then set it), or
//   PlanDone when no row is left.
struct Decision {
    enum class Kind { Commission, Resume, AlreadyDone, PlanDone } kind = Kind::PlanDone;
    int row = -1;   // the row to set or resume, or the row that has the address
};
Decision Decide(const Progress& p, int address, bool takeAsNew = false);

}   // namespace Line
