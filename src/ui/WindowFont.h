#pragma once
// The faces of the windows' texts, which follow the language of the texts.
// Chinese texts are 宋体: SimSun by name, then the Song-style faces found on
// other systems. The GB2312 character set of the original layout has no
// counterpart here: all text is Unicode. English texts are in a sans-serif
// face whose "l" and "1" differ (the Song faces' Latin letters make "Tool"
// look like "Too1"): Tahoma (Windows, and Wine's own fonts), else Liberation
// Sans (Debian's fonts-liberation2) or Arial, which share their widths; the
// Song faces after them draw the Chinese that stays (the language menu). The
// Latin face is drawn at 8/9 of the size the form names.
#include <QFont>
#include <QStringList>

class QWidget;

// The faces for the texts now installed, the first one found drawing the text.
QStringList windowFontFamilies();

// The face for a size the form names, in points.
QFont windowFont(qreal pointSize, bool bold = false);

// Gives every widget of form (form included) that names its own size (the
// property songPointSize) its font: the sizes are not whole points, which a
// Designer font cannot hold. Boldness comes from the form. Called again when
// the language changes.
void applyWindowFonts(QWidget* form);
