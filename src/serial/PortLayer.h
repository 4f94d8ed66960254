#pragma once
// The port layer: the sio_* operations the serial port object is built on.
//
// Contract (every backend):
//  - Ports are numbered from 1 (COMn). Every call takes the port number first.
//  - sio_open: 0 when the port is now open, else one of the SioError codes.
//    Opening is exclusive; pending input is discarded when the port opens.
//  - sio_close: closes the port if open; harmless for a port that is not open.
//  - sio_ioctl(baudCode, mode): baud code from kSioBaudRates, mode word =
//    parity | data bits | stop bits codes (3 = 8N1). 0 when applied.
//  - sio_flowctrl(mode): 3 hardware (RTS/CTS), 12 software (XON/XOFF), ORed; 0 none.
//  - sio_DTR / sio_RTS(state): 1 on, 0 off. A device without modem lines
//    accepts them as applied.
//  - sio_ioctl reads the rate back from the driver and answers SIO_BADPARM
//    when it did not take it (SioRateTaken); sio_getbaud then still reports
//    the last rate taken.
//  - sio_getbaud: the rate in bit/s set through the baud code (<= 0 when unknown).
//  - sio_GetWriteTimeouts / sio_SetWriteTimeouts: total write timeout in ms.
//  - sio_write: sends the bytes, or gives up within the write timeout; never
//    blocks longer. Returns the count written or a negative SioError.
//  - sio_read: returns at once with the count of bytes placed at the start of
//    buf (0 when nothing has arrived, negative on error). A vanished device
//    reads as nothing, never blocks and never spins.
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

// The port layer's own baud codes: code i is kSioBaudRates[i] bit/s.
inline constexpr int kSioBaudRateCount = 20;
inline constexpr int kSioBaudRates[kSioBaudRateCount] = {50,    75,    110,    134,    150,    300,   600,
                                                         1200,  1800,  2400,   4800,   7200,   9600,  19200,
                                                         38400, 57600, 115200, 230400, 460800, 921600};
// Rate of a baud code, 0 for an unknown code.
inline constexpr int SioBaudRateOfCode(int code) {
    return (code >= 0 && code < kSioBaudRateCount) ? kSioBaudRates[code] : 0;
}

// True when the rate a driver reports is the rate asked for, within 3 % (a
// UART's divisor rounds the rate; a driver that ignores it does not).
inline constexpr bool SioRateTaken(int requested, int actual) {
    const long long diff = static_cast<long long>(actual) - requested;
    return requested > 0 && diff * 100 <= 3LL * requested && -diff * 100 <= 3LL * requested;
}

class PortLayer {
public:
    virtual ~PortLayer() = default;
    virtual int sio_open(int port) = 0;
    virtual int sio_close(int port) = 0;
    virtual int sio_ioctl(int port, int baudCode, int mode) = 0;
    virtual int sio_flowctrl(int port, int mode) = 0;
    virtual int sio_DTR(int port, int state) = 0;
    virtual int sio_RTS(int port, int state) = 0;
    virtual int sio_getbaud(int port) = 0;
    virtual int sio_GetWriteTimeouts(int port, int& totalMs) = 0;
    virtual int sio_SetWriteTimeouts(int port, int totalMs) = 0;
    virtual int sio_write(int port, const std::uint8_t* data, int len) = 0;
    virtual int sio_read(int port, std::uint8_t* buf, int capacity) = 0;

    // The device a port number names ("/dev/ttyUSB0", "\\.\COM3"); "" when none.
    virtual std::string deviceName(int port) const = 0;
    // Looks again at the devices present, for a backend that numbers them
    // itself (POSIX); ports open now stay open. Others have nothing to do.
    virtual void refresh() {}
};

// The backend for this platform (termios on Linux, Win32 on Windows).
std::unique_ptr<PortLayer> createSystemPortLayer();
