/*
 * Shows a centred bold word at three times the label's initial point size, coloured through its
 * palette.
 */
#include "VerdictLabel.h"

#include <QFontMetrics>
#include <QPalette>

VerdictLabel::VerdictLabel(QWidget* parent) : QLabel(parent) {
    setAlignment(Qt::AlignCenter);
    QFont big = font();
    big.setPointSize(big.pointSize() * 3);
    big.setBold(true);
    setFont(big);
    setMinimumHeight(QFontMetrics(big).height() + 8);
}

void VerdictLabel::showVerdict(const QString& text, Tone tone, const QString& accessibleName) {
    setText(text);
    setAccessibleName(accessibleName);
    QPalette pal = palette();
    // Taken from the parent because this label's own palette still holds the last verdict's
    // colour: after Fail, a Neutral text would stay red. Without a parent, its own colour is used.
    const QColor neutral = parentWidget() ? parentWidget()->palette().color(QPalette::WindowText)
                                          : pal.color(QPalette::WindowText);
    pal.setColor(QPalette::WindowText, tone == Tone::Pass   ? QColor(0, 128, 0)
                                       : tone == Tone::Fail ? QColor(204, 0, 0)
                                                            : neutral);
    setPalette(pal);
}
