#pragma once
#include <QCoreApplication>
#include <QString>

// The window's texts are written in the sources as UTF-8.
inline QString u(const char* utf8) { return QString::fromUtf8(utf8); }

// One translation context for every text the window builds in code, so that a
// text keeps its translation when the code that shows it moves to another
// class: Tq38::tr("打开").
class Tq38 {
    Q_DECLARE_TR_FUNCTIONS(Tq38)
};
