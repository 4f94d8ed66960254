#pragma once
// The faces of the windows' texts. Every text is 宋体: SimSun by name, then
// the Song-style faces found on other systems. The GB2312 character set of the
// original layout has no counterpart here: all text is Unicode.
#include <QFont>
#include <QStringList>

class QWidget;

// The faces, the first one found drawing the text.
QStringList windowFontFamilies();

// The face at a point size.
QFont windowFont(qreal pointSize, bool bold = false);

// Gives every widget of form (form included) that names its own size (the
// property songPointSize) its font: the sizes are not whole points, which a
// Designer font cannot hold. Boldness comes from the form.
void applyWindowFonts(QWidget* form);
