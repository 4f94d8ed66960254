#pragma once
// Opening a document or web address with the desktop shell.
#include <QString>
#include <functional>

// Opens target with its default program (a web address in the default browser).
// directory: working directory, none when empty. showCommand: how the opened
// program's window is shown (Windows SW_* value; 4 = shown without activating).
// The shell's result is not looked at; nothing is reported.
void ShellOpen(const QString& target, const QString& directory, int showCommand);

// Same signature as ShellOpen; lets tests stand in for the shell.
using ShellOpener = std::function<void(const QString& target, const QString& directory, int showCommand)>;
