#pragma once
// 宋体 at a point size: SimSun by name, then the Song-style faces found on
// other systems (the same list as the main window's).
#include <QFont>
#include <QStringList>

inline QStringList splashSongFamilies() {
    return {
        QStringLiteral("SimSun"),           QString::fromUtf8("宋体"),           QStringLiteral("NSimSun"),
        QStringLiteral("AR PL UMing CN"),   QStringLiteral("AR PL UMing TW"),    QStringLiteral("AR PL UMing HK"),
        QStringLiteral("AR PL SungtiL GB"), QStringLiteral("Noto Serif CJK SC"), QStringLiteral("Source Han Serif SC")};
}

inline QFont splashSongFont(qreal pointSize) {
    QFont f;
    f.setFamilies(splashSongFamilies());
    f.setPointSizeF(pointSize);
    return f;
}
