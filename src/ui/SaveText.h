#pragma once
// Saving what the window made to a path the operator picked, through the
// file writer (FileOut), and the message when it cannot be saved.
#include <QString>
#include <string>

// The path as the file writer takes it: the system's encoding on POSIX,
// UTF-8 on Windows (where it goes through the wide-character calls, so any
// name stays whole).
std::string SavePath(const QString& path);

// The file writer's reason (its own words and the system's, in the system's encoding).
QString SaveReason(const std::string& reason);

// Writes bytes to path through the file writer: "" or the reason.
QString SaveFile(const QString& path, const std::string& bytes);

// "无法保存文件:", the path and the reason, one per line.
QString CannotSaveText(const QString& path, const QString& reason);
