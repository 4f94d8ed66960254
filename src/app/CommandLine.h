#pragma once
// The few arguments tq38tool answers without opening a window: --help (-h)
// and --version. They are looked at before the QApplication exists, so they
// work without a display. Every other argument is left to Qt and otherwise
// ignored.
#include <optional>
#include <ostream>

// The help text of tq38tool.
const char* toolUsage();

// When the arguments ask for the help or the version: writes it to out and
// returns the exit status (0; 1 when out cannot be written). Otherwise empty:
// the window starts.
std::optional<int> answerInfoOptions(int argc, const char* const* argv, std::ostream& out);
