// Backend-independent parts of the port layer: the argument checks every
// port gets, and the error texts. Plain C++: no Qt, no system headers.
#include "PortLayer.h"

#include <climits>

namespace {

bool portInRange(int port) { return port >= 1 && port <= kSioMaxPort; }

// A backend's result held to its range: a SioError, or 0 to most. Anything
// else is a fault of the backend, reported as SIO_FAIL rather than passed on
// (a read count above the capacity would send the caller past its buffer).
int heldTo(int result, int most) { return result >= SIO_FAIL && result <= most ? result : SIO_FAIL; }

}   // namespace

const char* SioErrorText(int code) {
    switch (code) {
    case SIO_OK: return "no error";
    case SIO_BADPORT: return "no such port";
    case SIO_NODEVICE: return "no serial device there";
    case SIO_ACCESS: return "permission denied";
    case SIO_BUSY: return "port in use by another program";
    case SIO_NOTOPEN: return "port not open";
    case SIO_BADPARM: return "setting not supported";
    case SIO_TIMEOUT: return "write timed out";
    case SIO_HANGUP: return "device went away";
    case SIO_FAIL: return "system error";
    default: return code > 0 ? "no error" : "unknown error";
    }
}

int PortLayer::sio_open(int port) {
    if (!portInRange(port)) return SIO_BADPORT;
    const int rc = heldTo(doOpen(port), 0);
    if (rc == 0) m_state[static_cast<std::size_t>(port)] = PortState{};   // nothing of an earlier connection stays
    return rc;
}

int PortLayer::writeTimeoutMs(int port) const {
    return portInRange(port) ? m_state[static_cast<std::size_t>(port)].writeTimeoutMs : kSioDefaultWriteTimeoutMs;
}

int PortLayer::sio_close(int port) { return portInRange(port) ? heldTo(doClose(port), 0) : SIO_BADPORT; }

int PortLayer::sio_ioctl(int port, int baudCode, int mode) {
    if (!portInRange(port)) return SIO_BADPORT;
    if (SioBaudRateOfCode(baudCode) <= 0 || !SioModeValid(mode)) return SIO_BADPARM;
    const int rc = heldTo(doIoctl(port, baudCode, mode), 0);
    if (rc == 0) m_state[static_cast<std::size_t>(port)].rate = SioBaudRateOfCode(baudCode);
    return rc;
}

int PortLayer::sio_flowctrl(int port, int mode) {
    if (!portInRange(port)) return SIO_BADPORT;
    if (!SioFlowValid(mode)) return SIO_BADPARM;
    return heldTo(doFlowctrl(port, mode), 0);
}

int PortLayer::sio_DTR(int port, int state) {
    if (!portInRange(port)) return SIO_BADPORT;
    if (state != 0 && state != 1) return SIO_BADPARM;
    return heldTo(doDTR(port, state), 0);
}

int PortLayer::sio_RTS(int port, int state) {
    if (!portInRange(port)) return SIO_BADPORT;
    if (state != 0 && state != 1) return SIO_BADPARM;
    return heldTo(doRTS(port, state), 0);
}

int PortLayer::sio_getbaud(int port) {
    if (!portInRange(port)) return SIO_BADPORT;
    return heldTo(doGetbaud(port, m_state[static_cast<std::size_t>(port)].rate), INT_MAX);
}

int PortLayer::sio_GetWriteTimeouts(int port, int& totalMs) {
    totalMs = kSioDefaultWriteTimeoutMs;
    if (!portInRange(port)) return SIO_BADPORT;
    int ms = writeTimeoutMs(port);
    const int rc = heldTo(doGetWriteTimeouts(port, ms), 0);
    if (rc == 0) totalMs = writeTimeoutMs(port);   // never a value sio_SetWriteTimeouts would refuse
    return rc;
}

int PortLayer::sio_SetWriteTimeouts(int port, int totalMs) {
    if (!portInRange(port)) return SIO_BADPORT;
    if (totalMs < 0) return SIO_BADPARM;
    const int rc = heldTo(doSetWriteTimeouts(port, totalMs), 0);
    if (rc == 0) m_state[static_cast<std::size_t>(port)].writeTimeoutMs = totalMs;
    return rc;
}

int PortLayer::sio_write(int port, const std::uint8_t* data, int len) {
    if (!portInRange(port)) return SIO_BADPORT;
    if (len < 0 || (len > 0 && !data)) return SIO_BADPARM;
    return heldTo(doWrite(port, data, len), len);
}

int PortLayer::sio_read(int port, std::uint8_t* buf, int capacity) {
    if (!portInRange(port)) return SIO_BADPORT;
    if (capacity < 0 || (capacity > 0 && !buf)) return SIO_BADPARM;
    return heldTo(doRead(port, buf, capacity), capacity);
}

std::string PortLayer::deviceName(int port) const { return portInRange(port) ? doDeviceName(port) : std::string(); }
