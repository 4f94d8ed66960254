#pragma once
// Bytes and texts as the tests write them: byte lists, hex text, frames with
// their CRC, the module's requests by command, and the window's UTF-8 texts.
#include "ByteArray.h"
#include "CommandSet.h"
#include "FrameCodec.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <initializer_list>

// A UTF-8 literal as a QString (the window's texts are Chinese).
inline QString u(const char* s) { return QString::fromUtf8(s); }

// The bytes of a list of values (each taken modulo 256).
inline ByteArray bytes(std::initializer_list<int> values) {
    ByteArray out;
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

// Bytes from hex text ("00 03 02"), taken as they are.
inline ByteArray bytesOf(const QString& hex) {
    ByteArray out;
    for (const QString& g : hex.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        out.push_back(static_cast<std::uint8_t>(g.toUInt(nullptr, 16)));
    return out;
}

// Bytes from hex text with their CRC appended.
inline ByteArray frameOf(const char* hex) { return FrameCodec::GetFrameForHexString(hex); }

// The request frame the program sends for c.
inline ByteArray requestFrame(CommandSet::Command c) { return frameOf(CommandSet::Entry(c).requestText); }

// The monitor's hex form of b ("00 03 02 ...").
inline QString hexOf(const ByteArray& b) { return QString::fromStdString(FrameCodec::GetHEXString(b)); }

// The bytes of b as a QByteArray.
inline QByteArray qbytes(const ByteArray& b) {
    return QByteArray(reinterpret_cast<const char*>(b.data()), static_cast<qsizetype>(b.size()));
}
