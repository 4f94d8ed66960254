// Backend-independent parts of the port layer. Plain C++: no Qt, no system headers.
#include "PortLayer.h"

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
