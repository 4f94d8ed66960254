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
//    reads and writes return SIO_HANGUP at once; sio_close works. Wine's
//    driver on a pseudo-terminal tells only a write that the line hung up:
//    there reads give nothing until a write has failed.
//  - A driver without modem lines (some virtual COM ports; Wine on a
//    pseudo-terminal) refuses DTR/RTS as not supported: taken as applied.
//  - sio_ioctl reads the rate back from the driver and refuses one it did not
//    take (Wine runs 7200 at 38400 and reports success); the line is then set
//    back to the last rate taken, the one sio_getbaud reports.
//  - The line settings are kept here as they were applied, and each setting
//    sends the driver only its own part of them: the rate, the framing when
//    it changes, the flow control. What the driver reports is never handed
//    back to it whole. Wine on a pseudo-terminal (which has no parity) reports
//    no valid parity after mark or space parity, and refuses a parity it
//    already has: with whole line settings sent each time, every setting
//    after the first parity failed.
#include "PortLayer.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winioctl.h>
// The serial IOCTLs (ntddser.h) come from the driver kit's headers, which
// need its PHYSICAL_ADDRESS.
typedef LARGE_INTEGER PHYSICAL_ADDRESS;
#include <ntddser.h>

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
        dcb.XonChar = 0x11;   // for software flow control
        dcb.XoffChar = 0x13;
        if (!::SetCommState(h, &dcb)) {
            const DWORD e = ::GetLastError();
            ::CloseHandle(h);
            return sioErrorFromWin32(e, true);
        }
        p = Port{};
        p.handle = h;
        p.dcb = dcb;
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

        DCB dcb = p->dcb;
        dcb.BaudRate = static_cast<DWORD>(rate);
        dcb.ByteSize = byteSize;
        dcb.Parity = parity;
        dcb.fParity = parity != NOPARITY ? TRUE : FALSE;
        dcb.StopBits = stopBits;
        // The framing the port has already is not sent again: the rate alone.
        const bool sameFraming = byteSize == p->dcb.ByteSize && parity == p->dcb.Parity && stopBits == p->dcb.StopBits;
        if (!(sameFraming ? setRate(*p, dcb.BaudRate) : ::SetCommState(p->handle, &dcb))) return failure(*p);
        DCB taken{};
        taken.DCBlength = sizeof(taken);
        if (!::GetCommState(p->handle, &taken)) return failure(*p);
        if (!SioRateTaken(rate, static_cast<int>(taken.BaudRate))) {
            // Back to the last settings taken.
            if (sameFraming) setRate(*p, p->dcb.BaudRate);
            else ::SetCommState(p->handle, &p->dcb);
            return SIO_BADPARM;
        }
        p->dcb = dcb;
        return SIO_OK;
    }

    int doFlowctrl(int port, int mode) override {
        Port* p = openPort(port);
        if (!p) return SIO_NOTOPEN;
        const bool hw = (mode & kSioFlowHardware) != 0;
        const bool out = (mode & kSioFlowSoftwareOut) != 0;
        const bool in = (mode & kSioFlowSoftwareIn) != 0;
        // The driver's flow control alone: its other settings stay as they are.
        SERIAL_HANDFLOW flow{};
        DWORD n = 0;
        if (!::DeviceIoControl(p->handle, IOCTL_SERIAL_GET_HANDFLOW, nullptr, 0, &flow, sizeof flow, &n, nullptr))
            return failure(*p);
        flow.ControlHandShake &= ~static_cast<ULONG>(SERIAL_CTS_HANDSHAKE);
        flow.FlowReplace &= ~static_cast<ULONG>(SERIAL_RTS_MASK | SERIAL_AUTO_TRANSMIT | SERIAL_AUTO_RECEIVE);
        if (hw) flow.ControlHandShake |= SERIAL_CTS_HANDSHAKE;
        flow.FlowReplace |= hw ? SERIAL_RTS_HANDSHAKE : SERIAL_RTS_CONTROL;
        if (out) flow.FlowReplace |= SERIAL_AUTO_TRANSMIT;
        if (in) flow.FlowReplace |= SERIAL_AUTO_RECEIVE;
        flow.XonLimit = kXonLimit;
        flow.XoffLimit = kXoffLimit;
        if (!::DeviceIoControl(p->handle, IOCTL_SERIAL_SET_HANDFLOW, &flow, sizeof flow, nullptr, 0, &n, nullptr))
            return failure(*p);
        p->dcb.fOutxCtsFlow = hw ? TRUE : FALSE;
        p->dcb.fRtsControl = hw ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
        p->dcb.fOutX = out ? TRUE : FALSE;
        p->dcb.fInX = in ? TRUE : FALSE;
        p->dcb.XonLim = kXonLimit;
        p->dcb.XoffLim = kXoffLimit;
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
        DCB dcb{};   // the line settings as applied here
    };

    // Software flow control: XON goes out when the driver's input buffer holds
    // no more than kXonLimit bytes, XOFF when no more than kXoffLimit are free.
    static constexpr WORD kXonLimit = 512;
    static constexpr WORD kXoffLimit = 512;

    bool setRate(Port& p, DWORD rate) {
        SERIAL_BAUD_RATE b{rate};
        DWORD n = 0;
        return ::DeviceIoControl(p.handle, IOCTL_SERIAL_SET_BAUD_RATE, &b, sizeof b, nullptr, 0, &n, nullptr);
    }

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
