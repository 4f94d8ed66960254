#include "TestUtil.h"

#include "FrameCodec.h"

#include <QEventLoop>
#include <QTimer>

QString u(const char* s) { return QString::fromUtf8(s); }

ByteArray bytesOf(const QString& hex) {
    ByteArray out;
    for (const QString& g : hex.split(QLatin1Char(' '), Qt::SkipEmptyParts)) out.push_back(g.toUInt(nullptr, 16));
    return out;
}

ByteArray frameOf(const char* hex) { return FrameCodec::GetFrameForHexString(hex); }

QString hexOf(const ByteArray& b) { return QString::fromStdString(FrameCodec::GetHEXString(b)); }

QByteArray qbytes(const ByteArray& b) {
    return QByteArray(reinterpret_cast<const char*>(b.data()), static_cast<qsizetype>(b.size()));
}

void runEventLoopFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}
