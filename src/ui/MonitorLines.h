#pragma once
// The monitor's lines for the frames the window exchanges with the module, in
// the window's language: what was sent (or failed to go out), what was
// received, and the line after an exception reply.
#include "ByteArray.h"

#include <QString>

#include <cstddef>

namespace MonitorLines {

// "发送: " CR LF and the frame's hex; when the write did not put out the whole
// frame, "发送失败: " CR LF, the hex and why in brackets. written: what
// cComm::SendData returned.
QString sent(const ByteArray& frame, int written);
// "接收: " CR LF and the bytes' hex.
QString received(const ByteArray& bytes);
// "异常应答: 功能码 03, 异常码 02" and the code's Chinese name in brackets, or
// in English its meaning; a code without a name ends after its number.
QString exception(int function, int code, bool english);

}   // namespace MonitorLines
