// The Win32 port layer: port n is the system's COMn ("\\.\COMn", which also
// reaches COM10 and above). Plain Win32 (ANSI functions), no Qt.
//
// Choices of this backend (the same as the POSIX one where they meet):
//  - Ports are opened exclusively (no sharing); opening a port this layer
//    already holds: SIO_BUSY. Windows reports a port held elsewhere as
//    "access denied", so that maps to SIO_BUSY.
//  - Reads return at once (ReadIntervalTimeout = MAXDWORD, no totals).
//  - The total write timeout starts at kSioDefaultWriteTimeoutMs on each open;
//    0 means "do not wait" and is given to the driver as 1 ms (0 would mean
//    "no bound" there).
//  - A write that times out returns the partial count, or SIO_TIMEOUT when
//    nothing went out.
//  - A device that went away (USB adapter pulled) marks the port hung up:
//    reads and writes return SIO_HANGUP at once; sio_close works.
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
        for (int p = 1; p <= kSioMaxPort; ++p)
            if (m_ports[static_cast<size_t>(p)].handle != INVALID_HANDLE_VALUE) doClose(p);
    }
    Win32PortLayer(const Win32PortLayer&) = delete;
    Win32PortLayer& operator=(const Win32PortLayer&) = delete;

protected:
    int doOpen(int port) override {
        Port& p = m_ports[static_cast<size_t>(port)];
        if (p.handle != INVALID_HANDLE_VALUE) return SIO_BUSY;
        const std::string name = doDeviceName(port);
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
        if (const int e = applyTimeouts(p, kSioDefaultWriteTimeoutMs)) {
            ::CloseHandle(h);
            p = Port{};
            return e;
        }
        ::PurgeComm(h, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
        DWORD errors = 0;
        ::ClearCommError(h, &errors, nullptr);
        return SIO_OK;
    }

    int doClose(int port) override {
        Port* p = openPort(port);
        if (!p) return SIO_NOTOPEN;
        if (!p->hungUp) ::PurgeComm(p->handle, PURGE_TXABORT | PURGE_TXCLEAR);
        ::CloseHandle(p->handle);
        *p = Port{};
        return SIO_OK;
    }

    int doIoctl(int port, int baudCode, int mode) override {
        Port* p = openPort(port);
        if (!p) return SIO_NOTOPEN;
        const int rate = SioBaudRateOfCode(baudCode);
        BYTE parity;
        switch (mode & kSioParityMask) {
        case kSioParityNone: parity = NOPARITY; break;
        case kSioParityOdd: parity = ODDPARITY; break;
        case kSioParityEven: parity = EVENPARITY; break;
        case kSioParityMark: parity = MARKPARITY; break;
        case kSioParitySpace: parity = SPACEPARITY; break;
        default: return SIO_BADPARM;
        }
        const BYTE byteSize = static_cast<BYTE>(5 + (mode & kSioDataBitsMask));
        BYTE stopBits = ONESTOPBIT;
        if (mode & kSioStopBits2) stopBits = byteSize == 5 ? ONE5STOPBITS : TWOSTOPBITS;   // 5 bits: 1.5 is the "two"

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
        return SIO_OK;
    }

    int doFlowctrl(int port, int mode) override {
        Port* p = openPort(port);
        if (!p) return SIO_NOTOPEN;
        DCB dcb{};
        dcb.DCBlength = sizeof(dcb);
        if (!::GetCommState(p->handle, &dcb)) return failure(*p);
        const bool hw = (mode & kSioFlowHardware) != 0;
        dcb.fOutxCtsFlow = hw ? TRUE : FALSE;
        dcb.fRtsControl = hw ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
        dcb.fOutX = (mode & kSioFlowSoftwareOut) ? TRUE : FALSE;
        dcb.fInX = (mode & kSioFlowSoftwareIn) ? TRUE : FALSE;
        dcb.XonChar = 0x11;
        dcb.XoffChar = 0x13;
        dcb.XonLim = 512;
        dcb.XoffLim = 512;
        if (!::SetCommState(p->handle, &dcb)) return failure(*p);
        return SIO_OK;
    }

    int doDTR(int port, int state) override { return escape(port, state, SETDTR, CLRDTR); }
    int doRTS(int port, int state) override { return escape(port, state, SETRTS, CLRRTS); }

    int doGetbaud(int port, int rate) override { return openPort(port) ? rate : SIO_NOTOPEN; }

    int doGetWriteTimeouts(int port, int&) override { return openPort(port) ? SIO_OK : SIO_NOTOPEN; }

    int doSetWriteTimeouts(int port, int totalMs) override {
        Port* p = openPort(port);
        if (!p) return SIO_NOTOPEN;
        return applyTimeouts(*p, totalMs);
    }

    int doWrite(int port, const std::uint8_t* data, int len) override {
        Port* p = openPort(port);
        if (!p) return SIO_NOTOPEN;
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

    int doRead(int port, std::uint8_t* buf, int capacity) override {
        Port* p = openPort(port);
        if (!p) return SIO_NOTOPEN;
        if (p->hungUp) return SIO_HANGUP;
        if (capacity == 0) return 0;
        DWORD got = 0;
        if (!::ReadFile(p->handle, buf, static_cast<DWORD>(capacity), &got, nullptr)) return failure(*p);
        return static_cast<int>(got);
    }

    std::string doDeviceName(int port) const override {
        char name[32];
        std::snprintf(name, sizeof(name), "\\\\.\\COM%d", port);
        return name;
    }

private:
    struct Port {
        HANDLE handle = INVALID_HANDLE_VALUE;
        bool hungUp = false;
    };

    // The open port n (1 to kSioMaxPort), or nullptr when it is not open.
    Port* openPort(int port) {
        Port* p = &m_ports[static_cast<size_t>(port)];
        return p->handle != INVALID_HANDLE_VALUE ? p : nullptr;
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
        return SIO_OK;
    }

    int escape(int port, int state, DWORD on, DWORD off) {
        Port* p = openPort(port);
        if (!p) return SIO_NOTOPEN;
        if (!::EscapeCommFunction(p->handle, state ? on : off)) {
            const DWORD e = ::GetLastError();
            if (sioErrorFromWin32(e, false) == SIO_BADPARM) return SIO_OK;   // no modem lines
            ::SetLastError(e);
            return failure(*p);
        }
        return SIO_OK;
    }

    std::array<Port, kSioMaxPort + 1> m_ports{};   // index = port number
};

}   // namespace

std::unique_ptr<PortLayer> createSystemPortLayer() { return std::make_unique<Win32PortLayer>(); }
