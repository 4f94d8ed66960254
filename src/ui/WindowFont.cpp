#include "WindowFont.h"

#include "UiText.h"

#include <QVariant>
#include <QWidget>

namespace {

QStringList songFamilies() {
    return {QStringLiteral("SimSun"),           QString::fromUtf8("宋体"),           QStringLiteral("NSimSun"),
            QStringLiteral("AR PL UMing CN"),   QStringLiteral("AR PL UMing TW"),    QStringLiteral("AR PL UMing HK"),
            QStringLiteral("AR PL SungtiL GB"), QStringLiteral("Noto Serif CJK SC"), QStringLiteral("Source Han Serif SC")};
}

// Whether the texts now installed are in Latin script: a text whose
// translation names the script of the translation (Qt's own way for the
// layout direction, QT_LAYOUT_DIRECTION). The sources' Chinese texts are Han.
bool latinTexts() {
    return Tq38::tr("TQ38_TEXT_SCRIPT", "the script of this translation: Latin or Han") == QLatin1String("Latin");
}

}   // namespace

QStringList windowFontFamilies() {
    if (!latinTexts()) return songFamilies();
    return QStringList{QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans"), QStringLiteral("Arial")} +
           songFamilies();
}

QFont windowFont(qreal pointSize, bool bold) {
    QFont f;
    f.setFamilies(windowFontFamilies());
    // The Latin face at 8/9 of the size: the step from SimSun 9 pt to Tahoma
    // 8 pt, the faces of Windows' own Chinese and English windows. Its capitals
    // are then about as tall as the Song face's Latin ones, which the controls
    // were drawn for (a 14.25 pt CLR in a button 22 px high).
    f.setPointSizeF(latinTexts() ? pointSize * 8 / 9 : pointSize);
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
