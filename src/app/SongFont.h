#pragma once
// 宋体 at a point size: SimSun where it exists (Windows), else a Song-style face.
#include <QFont>
#include <QStringList>

inline QStringList songFamilies() {
    return {QStringLiteral("SimSun"), QStringLiteral("宋体"), QStringLiteral("NSimSun"),
            QStringLiteral("AR PL UMing CN"), QStringLiteral("AR PL SungtiL GB"),
            QStringLiteral("Noto Serif CJK SC"), QStringLiteral("Source Han Serif SC")};
}

inline QFont songFont(qreal pointSize, bool bold = false) {
    QFont f;
    f.setFamilies(songFamilies());
    f.setPointSizeF(pointSize);
    f.setBold(bold);
    return f;
}
