#include "MonitorLines.h"

#include "FrameCodec.h"
#include "PortLayer.h"
#include "ReplyRules.h"
#include "UiText.h"

namespace MonitorLines {

namespace {

QString hexOf(const ByteArray& bytes) { return QString::fromStdString(FrameCodec::GetHEXString(bytes)); }

// Why a write did not put out the whole frame, in the operator's words; empty
// when it did.
QString writeFailure(int written, std::size_t length) {
    if (written >= 0 && static_cast<std::size_t>(written) >= length) return QString();
    if (written >= 0) return Tq38::tr("只写出 %1 字节").arg(written);
    switch (written) {
    case SIO_HANGUP:
    case SIO_NODEVICE:
    case SIO_NOTOPEN:
    case SIO_BADPORT: return Tq38::tr("设备已断开");
    case SIO_TIMEOUT: return Tq38::tr("写超时");
    default: return Tq38::tr("写入出错");
    }
}

}   // namespace

QString sent(const ByteArray& frame, int written) {
    const QString failure = writeFailure(written, frame.size());
    return failure.isEmpty() ? Tq38::tr("发送: \r\n") + hexOf(frame)
                             : Tq38::tr("发送失败: \r\n") + hexOf(frame) + u(" (") + failure + QLatin1Char(')');
}

QString received(const ByteArray& bytes) { return Tq38::tr("接收: \r\n") + hexOf(bytes); }

QString exception(int function, int code, bool english) {
    const auto hex = [](int v) { return QStringLiteral("%1").arg(v, 2, 16, QLatin1Char('0')).toUpper(); };
    const QString line = Tq38::tr("异常应答: 功能码 %1, 异常码 %2").arg(hex(function), hex(code));
    const char* name = ReplyRules::ExceptionName(code);
    if (!name) return line;
    // The names are Chinese; in English the line takes the code's meaning.
    return line + QStringLiteral(" (") +
           (english ? QString::fromStdString(ReplyRules::ExceptionMeaning(code)) : QString::fromUtf8(name)) +
           QLatin1Char(')');
}

}   // namespace MonitorLines
