#pragma once
// The port layer: the sio_* operations the serial port object is built on.
//
// Contract (every backend):
//  - Ports are numbered from 1 (COMn) to kSioMaxPort. Every call takes the
//    port number first; a number outside that range is SIO_BADPORT.
//  - sio_open: 0 when the port is now open, else one of the SioError codes.
//    Opening is exclusive; pending input is discarded when the port opens.
//  - sio_close: 0 when it closed the port; SIO_NOTOPEN, and nothing else
//    happens, for a port that is not open.
//  - sio_ioctl(baudCode, mode): baud code from kSioBaudRates, mode word =
//    parity | data bits | stop bits codes (kSioMode8N1 = 3). 0 when applied.
//  - sio_flowctrl(mode): kSioFlowHardware (3, RTS/CTS), kSioFlowSoftware (12,
//    XON/XOFF), ORed; 0 none.
//  - sio_DTR / sio_RTS(state): 1 on, 0 off. A device without modem lines
//    accepts them as applied.
//  - sio_ioctl reads the rate back from the driver and answers SIO_BADPARM
//    when it did not take it (SioRateTaken); sio_getbaud then still reports
//    the last rate taken.
//  - sio_getbaud: the rate in bit/s set through the baud code (0 when none was set).
//  - sio_GetWriteTimeouts / sio_SetWriteTimeouts: total write timeout in ms,
//    0 or more. sio_GetWriteTimeouts always fills totalMs (with
//    kSioDefaultWriteTimeoutMs when the port is not open), so what it gives
//    can always be handed back. Every open starts the port at
//    kSioDefaultWriteTimeoutMs, whatever an earlier connection set.
//  - sio_write: sends the bytes, or gives up within the write timeout; never
//    blocks longer. Returns the count written (0 to len) or a negative SioError.
//  - sio_read: returns at once with the count of bytes placed at the start of
//    buf (0 to capacity; 0 when nothing has arrived), negative on error. A
//    vanished device reads as nothing or as SIO_HANGUP, never blocks and
//    never spins.
//  - An operation other than sio_open on a port that is not open: SIO_NOTOPEN.
//  - Refused arguments: SIO_BADPORT for the port number, then SIO_BADPARM for
//    an unknown baud code, mode word or flow mode, a line state other than 0
//    or 1, a negative write timeout, a negative length or capacity, or no
//    buffer for a length above 0. They are checked here, once, before a
//    backend sees the call; results are held to their range here too.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

enum SioError : int {
    SIO_OK = 0,
    SIO_BADPORT = -1,    // no such port number / no device behind it in the port table
    SIO_NODEVICE = -2,   // the device file does not exist
    SIO_ACCESS = -3,     // permission denied (on Linux: join the dialout group)
    SIO_BUSY = -4,       // held by another program
    SIO_NOTOPEN = -5,    // the port is not open
    SIO_BADPARM = -6,    // a setting the device refuses or the layer does not know
    SIO_TIMEOUT = -7,    // a write did not finish within the write timeout
    SIO_HANGUP = -8,     // the device went away while open
    SIO_FAIL = -9,       // any other system error
};

// Plain words for an error code ("permission denied", ...).
const char* SioErrorText(int code);

// The highest port number (COM100).
inline constexpr int kSioMaxPort = 100;

// The total write timeout a port starts with when it opens, in ms.
inline constexpr int kSioDefaultWriteTimeoutMs = 1000;

// The port layer's own baud codes: code i is kSioBaudRates[i] bit/s.
inline constexpr int kSioBaudRateCount = 20;
inline constexpr int kSioBaudRates[kSioBaudRateCount] = {50,    75,    110,    134,    150,    300,   600,
                                                         1200,  1800,  2400,   4800,   7200,   9600,  19200,
                                                         38400, 57600, 115200, 230400, 460800, 921600};
// Rate of a baud code, 0 for an unknown code.
inline constexpr int SioBaudRateOfCode(int code) {
    return (code >= 0 && code < kSioBaudRateCount) ? kSioBaudRates[code] : 0;
}

// The mode word of sio_ioctl: one data bits code | one stop bits code | one parity code.
inline constexpr int kSioDataBits5 = 0;
inline constexpr int kSioDataBits6 = 1;
inline constexpr int kSioDataBits7 = 2;
inline constexpr int kSioDataBits8 = 3;
inline constexpr int kSioDataBitsMask = 0x3;   // data bits = 5 + (mode & mask)
inline constexpr int kSioStopBits1 = 0;
inline constexpr int kSioStopBits2 = 4;   // with 5 data bits, 1.5 on devices that have it
inline constexpr int kSioParityNone = 0;
inline constexpr int kSioParityOdd = 8;
inline constexpr int kSioParityEven = 24;
inline constexpr int kSioParityMark = 40;
inline constexpr int kSioParitySpace = 56;
inline constexpr int kSioParityMask = 0x38;
inline constexpr int kSioMode8N1 = kSioDataBits8 | kSioStopBits1 | kSioParityNone;

// True for a mode word made of known codes only.
inline constexpr bool SioModeValid(int mode) {
    if ((mode & ~(kSioDataBitsMask | kSioStopBits2 | kSioParityMask)) != 0) return false;
    const int parity = mode & kSioParityMask;
    return parity == kSioParityNone || parity == kSioParityOdd || parity == kSioParityEven ||
           parity == kSioParityMark || parity == kSioParitySpace;
}

// The flow mode of sio_flowctrl: bits ORed, 0 for none.
inline constexpr int kSioFlowHardware = 3;      // RTS/CTS (1 CTS, 2 RTS: set together)
inline constexpr int kSioFlowSoftwareOut = 4;   // XON/XOFF on what is sent
inline constexpr int kSioFlowSoftwareIn = 8;    // XON/XOFF on what is received
inline constexpr int kSioFlowSoftware = kSioFlowSoftwareOut | kSioFlowSoftwareIn;

// True for a flow mode made of known bits only.
inline constexpr bool SioFlowValid(int mode) { return (mode & ~(kSioFlowHardware | kSioFlowSoftware)) == 0; }

// True when the rate a driver reports is the rate asked for, within 3 % (a
// UART's divisor rounds the rate; a driver that ignores it does not).
inline constexpr bool SioRateTaken(int requested, int actual) {
    const long long diff = static_cast<long long>(actual) - requested;
    return requested > 0 && diff * 100 <= 3LL * requested && -diff * 100 <= 3LL * requested;
}

// The public operations check their arguments and the range of what comes
// back; a backend implements the protected do* ones and sees only arguments
// that passed: a port number from 1 to kSioMaxPort, a known baud code, a
// valid mode word and flow mode, a line state 0 or 1, a write timeout of 0
// or more, a length or capacity of 0 or more with a buffer when above 0.
class PortLayer {
public:
    virtual ~PortLayer() = default;
    int sio_open(int port);
    int sio_close(int port);
    int sio_ioctl(int port, int baudCode, int mode);
    int sio_flowctrl(int port, int mode);
    int sio_DTR(int port, int state);
    int sio_RTS(int port, int state);
    int sio_getbaud(int port);
    int sio_GetWriteTimeouts(int port, int& totalMs);
    int sio_SetWriteTimeouts(int port, int totalMs);
    int sio_write(int port, const std::uint8_t* data, int len);
    int sio_read(int port, std::uint8_t* buf, int capacity);

    // The device a port number names ("/dev/ttyUSB0", "\\.\COM3"); "" when none.
    std::string deviceName(int port) const;
    // Looks again at the devices present, for a backend that numbers them
    // itself (POSIX); ports open now stay open. Others have nothing to do.
    virtual void refresh() {}

protected:
    virtual int doOpen(int port) = 0;
    virtual int doClose(int port) = 0;
    virtual int doIoctl(int port, int baudCode, int mode) = 0;
    virtual int doFlowctrl(int port, int mode) = 0;
    virtual int doDTR(int port, int state) = 0;
    virtual int doRTS(int port, int state) = 0;
    // rate: the rate sio_ioctl last set on the port since it opened (0 before),
    // kept here for every backend. Answers it, or SIO_NOTOPEN for a port that
    // is not open.
    virtual int doGetbaud(int port, int rate) = 0;
    // totalMs holds the port's write timeout on entry; a port that is not open
    // answers SIO_NOTOPEN. What the backend leaves in totalMs is not used: the
    // timeout is the one kept here.
    virtual int doGetWriteTimeouts(int port, int& totalMs) = 0;
    // Applies totalMs to the device, when the device has a timeout of its own
    // (Win32); the value is kept here once the backend took it.
    virtual int doSetWriteTimeouts(int port, int totalMs) = 0;
    virtual int doWrite(int port, const std::uint8_t* data, int len) = 0;
    virtual int doRead(int port, std::uint8_t* buf, int capacity) = 0;
    virtual std::string doDeviceName(int port) const = 0;

    // The total write timeout of an open port, for the backend's writes and
    // its close: kept here for every backend, set by sio_SetWriteTimeouts and
    // started afresh by every open.
    int writeTimeoutMs(int port) const;

private:
    // The state of one port that is the same on every backend.
    struct PortState {
        int writeTimeoutMs = kSioDefaultWriteTimeoutMs;
        int rate = 0;   // set through sio_ioctl, 0 before
    };
    std::array<PortState, kSioMaxPort + 1> m_state{};   // index = port number
};

// The backend for this platform (termios on Linux, Win32 on Windows).
std::unique_ptr<PortLayer> createSystemPortLayer();
