#include "WindowFont.h"

#include <QVariant>
#include <QWidget>

QStringList windowFontFamilies() {
    return {QStringLiteral("SimSun"),           QString::fromUtf8("宋体"),           QStringLiteral("NSimSun"),
            QStringLiteral("AR PL UMing CN"),   QStringLiteral("AR PL UMing TW"),    QStringLiteral("AR PL UMing HK"),
            QStringLiteral("AR PL SungtiL GB"), QStringLiteral("Noto Serif CJK SC"), QStringLiteral("Source Han Serif SC")};
}

QFont windowFont(qreal pointSize, bool bold) {
    QFont f;
    f.setFamilies(windowFontFamilies());
    f.setPointSizeF(pointSize);
    f.setBold(bold);
    return f;
}

void applyWindowFonts(QWidget* form) {
    const char* const key = "songPointSize";
    QList<QWidget*> widgets = form->findChildren<QWidget*>();
    widgets.prepend(form);
    for (QWidget* w : widgets) {
        const QVariant size = w->property(key);
        if (size.isValid()) w->setFont(windowFont(size.toReal(), w->font().bold()));
    }
}
