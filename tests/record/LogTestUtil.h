#pragma once
// Reading back what a log file holds, for the log's tests.
#include <QFile>
#include <QString>
#include <QStringList>

inline QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The lines of a file; "whole" is false when the file does not end in a line
// break or a line is not a full record (fields fields, no quotes in ours).
inline QStringList csvLines(const QByteArray& bytes, bool* whole = nullptr, int fields = 19) {
    bool ok = bytes.isEmpty() || bytes.endsWith('\n');
    QStringList lines = QString::fromUtf8(bytes).split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    for (const QString& l : lines)
        if (!l.contains('"') && l.count(',') != fields - 1) ok = false;
    if (whole) *whole = ok;
    return lines;
}
