// The Win32 port layer: port n is the system's COMn ("\\.\COMn", which also
// reaches COM10 and above). Plain Win32 (ANSI functions), no Qt.
//
// Choices of this backend (the same as the POSIX one where they meet):
//  - Ports are opened exclusively (no sharing); opening a port this layer
//    already holds: SIO_BUSY. Windows reports a port held elsewhere as
//    "access denied", so that maps to SIO_BUSY.
//  - Reads return at once (ReadIntervalTimeout = MAXDWORD, no totals).
//  - The total write timeout starts at kDefaultWriteTimeoutMs on each open;
//    0 means "do not wait" and is given to the driver as 1 ms (0 would mean
//    "no bound" there). Negative values are refused.
//  - A write that times out returns the partial count, or SIO_TIMEOUT when
//    nothing went out.
//  - A device that went away (USB adapter pulled) marks the port hung up:
//    reads return 0 at once, writes SIO_HANGUP; sio_close works.
//  - A driver without modem lines (some virtual COM ports; Wine on a
//    pseudo-terminal) refuses DTR/RTS as not supported: taken as applied.
//  - sio_ioctl reads the rate back from the driver and refuses one it did not
//    take (Wine runs 7200 at 38400 and reports success).
#include "PortLayer.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <array>
#include <cstdio>

namespace {

constexpr int kMaxPorts = 100;
constexpr int kDefaultWriteTimeoutMs = 1000;

// The one mapping from GetLastError() to SioError. opening: the error came
// from CreateFileA (device errors there mean "no device", on an open port
// they mean it went away).
int sioErrorFromWin32(DWORD err, bool opening) {
    switch (err) {
    case ERROR_SUCCESS: return SIO_OK;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_UNIT: return SIO_NODEVICE;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY: return opening ? SIO_BUSY : SIO_HANGUP;
    case ERROR_GEN_FAILURE:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_BAD_COMMAND:
    case ERROR_NOT_READY:
    case ERROR_OPERATION_ABORTED:
    case ERROR_DEVICE_REMOVED: return opening ? SIO_NODEVICE : SIO_HANGUP;
    case ERROR_INVALID_PARAMETER:
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION: return SIO_BADPARM;
    case ERROR_INVALID_HANDLE: return SIO_NOTOPEN;
    case ERROR_SEM_TIMEOUT:
    case WAIT_TIMEOUT:
    case ERROR_COUNTER_TIMEOUT: return SIO_TIMEOUT;
    default: return SIO_FAIL;
    }
}

class Win32PortLayer : public PortLayer {
public:
    Win32PortLayer() = default;
    ~Win32PortLayer() override {
        for (int p = 1; p <= kMaxPorts; ++p)
            if (m_ports[static_cast<size_t>(p)].handle != INVALID_HANDLE_VALUE) sio_close(p);
    }
    Win32PortLayer(const Win32PortLayer&) = delete;
    Win32PortLayer& operator=(const Win32PortLayer&) = delete;

    int sio_open(int port) override {
        if (port < 1 || port > kMaxPorts) return SIO_BADPORT;
        Port& p = m_ports[static_cast<size_t>(port)];
        if (p.handle != INVALID_HANDLE_VALUE) return SIO_BUSY;
        const std::string name = deviceName(port);
        HANDLE h = ::CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return sioErrorFromWin32(::GetLastError(), true);
        if (::GetFileType(h) != FILE_TYPE_CHAR) {
            ::CloseHandle(h);
            return SIO_NODEVICE;
        }
        ::SetupComm(h, 4096, 4096);
        DCB dcb{};
        dcb.DCBlength = sizeof(dcb);
        if (!::GetCommState(h, &dcb)) {
            const DWORD e = ::GetLastError();
            ::CloseHandle(h);
            return sioErrorFromWin32(e, true);
        }
        dcb.fBinary = TRUE;
        dcb.fAbortOnError = FALSE;   // a line error must not stall later reads and writes
        dcb.fNull = FALSE;
        dcb.fErrorChar = FALSE;
        dcb.fDsrSensitivity = FALSE;
        dcb.fOutxDsrFlow = FALSE;
        if (!::SetCommState(h, &dcb)) {
            const DWORD e = ::GetLastError();
            ::CloseHandle(h);
            return sioErrorFromWin32(e, true);
        }
        p = Port{};
        p.handle = h;
        if (const int e = applyTimeouts(p, kDefaultWriteTimeoutMs)) {
            ::CloseHandle(h);
            p = Port{};
            return e;
        }
        ::PurgeComm(h, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
        DWORD errors = 0;
        ::ClearCommError(h, &errors, nullptr);
        return SIO_OK;
    }

    int sio_close(int port) override {
        int err;
        Port* p = openPort(port, err);
        if (!p) return err;
        if (!p->hungUp) ::PurgeComm(p->handle, PURGE_TXABORT | PURGE_TXCLEAR);
        ::CloseHandle(p->handle);
        *p = Port{};
        return SIO_OK;
    }

    int sio_ioctl(int port, int baudCode, int mode) override {
        int err;
        Port* p = openPort(port, err);
        if (!p) return err;
        const int rate = SioBaudRateOfCode(baudCode);
        if (rate <= 0 || mode < 0 || (mode & ~0x3F) != 0) return SIO_BADPARM;
        BYTE parity;
        switch (mode & 0x38) {
        case 0: parity = NOPARITY; break;
        case 8: parity = ODDPARITY; break;
        case 24: parity = EVENPARITY; break;
        case 40: parity = MARKPARITY; break;
        case 56: parity = SPACEPARITY; break;
        default: return SIO_BADPARM;
        }
        const BYTE byteSize = static_cast<BYTE>(5 + (mode & 0x3));
        BYTE stopBits = ONESTOPBIT;
        if (mode & 0x4) stopBits = byteSize == 5 ? ONE5STOPBITS : TWOSTOPBITS;   // 5 bits: 1.5 is the "two"

        DCB dcb{};
        dcb.DCBlength = sizeof(dcb);
        if (!::GetCommState(p->handle, &dcb)) return failure(*p);
        dcb.BaudRate = static_cast<DWORD>(rate);
        dcb.ByteSize = byteSize;
        dcb.Parity = parity;
        dcb.fParity = parity != NOPARITY ? TRUE : FALSE;
        dcb.StopBits = stopBits;
        if (!::SetCommState(p->handle, &dcb)) return failure(*p);
        DCB taken{};
        taken.DCBlength = sizeof(taken);
        if (!::GetCommState(p->handle, &taken)) return failure(*p);
        if (!SioRateTaken(rate, static_cast<int>(taken.BaudRate))) return SIO_BADPARM;
        p->baud = rate;
        return SIO_OK;
    }

    int sio_flowctrl(int port, int mode) override {
        int err;
        Port* p = openPort(port, err);
        if (!p) return err;
        if (mode < 0 || (mode & ~0xF) != 0) return SIO_BADPARM;
        DCB dcb{};
        dcb.DCBlength = sizeof(dcb);
        if (!::GetCommState(p->handle, &dcb)) return failure(*p);
        const bool hw = (mode & 0x3) != 0;
        dcb.fOutxCtsFlow = hw ? TRUE : FALSE;
        dcb.fRtsControl = hw ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
        dcb.fOutX = (mode & 0x4) ? TRUE : FALSE;
        dcb.fInX = (mode & 0x8) ? TRUE : FALSE;
        dcb.XonChar = 0x11;
        dcb.XoffChar = 0x13;
        dcb.XonLim = 512;
        dcb.XoffLim = 512;
        if (!::SetCommState(p->handle, &dcb)) return failure(*p);
        return SIO_OK;
    }

    int sio_DTR(int port, int state) override { return escape(port, state, SETDTR, CLRDTR); }
    int sio_RTS(int port, int state) override { return escape(port, state, SETRTS, CLRRTS); }

    int sio_getbaud(int port) override {
        int err;
        Port* p = openPort(port, err);
        return p ? p->baud : err;
    }

    int sio_GetWriteTimeouts(int port, int& totalMs) override {
        int err;
        Port* p = openPort(port, err);
        totalMs = p ? p->writeTimeoutMs : kDefaultWriteTimeoutMs;
        return p ? SIO_OK : err;
    }

    int sio_SetWriteTimeouts(int port, int totalMs) override {
        int err;
        Port* p = openPort(port, err);
        if (!p) return err;
        if (totalMs < 0) return SIO_BADPARM;
        return applyTimeouts(*p, totalMs);
    }

    int sio_write(int port, const std::uint8_t* data, int len) override {
        int err;
        Port* p = openPort(port, err);
        if (!p) return err;
        if (len < 0 || (len > 0 && !data)) return SIO_BADPARM;
        if (p->hungUp) return SIO_HANGUP;
        if (len == 0) return 0;
        DWORD written = 0;
        if (!::WriteFile(p->handle, data, static_cast<DWORD>(len), &written, nullptr)) {
            const int e = failure(*p);
            return written > 0 ? static_cast<int>(written) : e;
        }
        if (written == 0) return SIO_TIMEOUT;
        return static_cast<int>(written);
    }

    int sio_read(int port, std::uint8_t* buf, int capacity) override {
        int err;
        Port* p = openPort(port, err);
        if (!p) return err;
        if (capacity < 0 || (capacity > 0 && !buf)) return SIO_BADPARM;
        if (p->hungUp || capacity == 0) return 0;
        DWORD got = 0;
        if (!::ReadFile(p->handle, buf, static_cast<DWORD>(capacity), &got, nullptr)) {
            const int e = failure(*p);
            return e == SIO_HANGUP ? 0 : e;
        }
        return static_cast<int>(got);
    }

    std::string deviceName(int port) const override {
        if (port < 1 || port > kMaxPorts) return std::string();
        char name[32];
        std::snprintf(name, sizeof(name), "\\\\.\\COM%d", port);
        return name;
    }

private:
    struct Port {
        HANDLE handle = INVALID_HANDLE_VALUE;
        int baud = 0;
        int writeTimeoutMs = kDefaultWriteTimeoutMs;
        bool hungUp = false;
    };

    Port* openPort(int port, int& err) {
        if (port < 1 || port > kMaxPorts) {
            err = SIO_BADPORT;
            return nullptr;
        }
        Port* p = &m_ports[static_cast<size_t>(port)];
        if (p->handle == INVALID_HANDLE_VALUE) {
            err = SIO_NOTOPEN;
            return nullptr;
        }
        err = SIO_OK;
        return p;
    }

    // The SioError of the last failed call on an open port; a device that went
    // away marks the port hung up. Line errors are cleared so the port goes on.
    int failure(Port& p) {
        const int e = sioErrorFromWin32(::GetLastError(), false);
        if (e == SIO_HANGUP) {
            p.hungUp = true;
        } else {
            DWORD errors = 0;
            ::ClearCommError(p.handle, &errors, nullptr);
        }
        return e;
    }

    int applyTimeouts(Port& p, int totalMs) {
        COMMTIMEOUTS t{};
        t.ReadIntervalTimeout = MAXDWORD;   // with both read totals 0: return at once
        t.ReadTotalTimeoutMultiplier = 0;
        t.ReadTotalTimeoutConstant = 0;
        t.WriteTotalTimeoutMultiplier = 0;
        t.WriteTotalTimeoutConstant = totalMs > 0 ? static_cast<DWORD>(totalMs) : 1;   // 0 = no bound there
        if (!::SetCommTimeouts(p.handle, &t)) return failure(p);
        p.writeTimeoutMs = totalMs;
        return SIO_OK;
    }

    int escape(int port, int state, DWORD on, DWORD off) {
        int err;
        Port* p = openPort(port, err);
        if (!p) return err;
        if (state != 0 && state != 1) return SIO_BADPARM;
        if (!::EscapeCommFunction(p->handle, state ? on : off)) {
            const DWORD e = ::GetLastError();
            if (sioErrorFromWin32(e, false) == SIO_BADPARM) return SIO_OK;   // no modem lines
            ::SetLastError(e);
            return failure(*p);
        }
        return SIO_OK;
    }

    std::array<Port, kMaxPorts + 1> m_ports{};   // index = port number
};

}   // namespace

std::unique_ptr<PortLayer> createSystemPortLayer() { return std::make_unique<Win32PortLayer>(); }
