#include "FormFonts.h"

#include <QFont>
#include <QList>
#include <QVariant>
#include <QWidget>

namespace {

// Every font of the window is 宋体: SimSun by name, then Song-style faces
// found on other systems. The GB2312 character set of the original layout has
// no counterpart here: all text is Unicode.
QFont songFont(qreal pointSize, bool bold = false) {
    QFont f;
    f.setFamilies({QStringLiteral("SimSun"), QString::fromUtf8("宋体"), QStringLiteral("NSimSun"),
                   QStringLiteral("AR PL UMing CN"), QStringLiteral("AR PL UMing TW"), QStringLiteral("AR PL UMing HK"),
                   QStringLiteral("AR PL SungtiL GB"), QStringLiteral("Noto Serif CJK SC"),
                   QStringLiteral("Source Han Serif SC")});
    f.setPointSizeF(pointSize);
    f.setBold(bold);
    return f;
}

}   // namespace

// Gives every widget of the form that names its own size (the property
// songPointSize) its 宋体 font: the sizes are not whole points, which a
// Designer font cannot hold. Boldness comes from the form.
void applySongFonts(QWidget* form) {
    const char* const key = "songPointSize";
    QList<QWidget*> widgets = form->findChildren<QWidget*>();
    widgets.prepend(form);
    for (QWidget* w : widgets) {
        const QVariant size = w->property(key);
        if (size.isValid()) w->setFont(songFont(size.toReal(), w->font().bold()));
    }
}
