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
