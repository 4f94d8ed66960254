#pragma once
#include <QString>

// The window's texts are written in the sources as UTF-8.
inline QString u(const char* utf8) { return QString::fromUtf8(utf8); }
