#pragma once
// The POSIX (termios) port layer. Port n is entry n of a PortTable; ports are
// opened exclusively (TIOCEXCL and flock), non-blocking, in raw mode.
//
// Choices of this backend:
//  - sio_open on a port this layer already holds: SIO_BUSY. A path that is
//    not a tty: SIO_NODEVICE.
//  - The total write timeout is a property of the open port; each open starts
//    it at kDefaultWriteTimeoutMs. 0 means "write what the device takes at
//    once, do not wait". Negative values are refused (SIO_BADPARM).
//    sio_GetWriteTimeouts always fills totalMs (the default when the port is
//    not open), so a caller never reads an unset value.
//  - sio_write returns the full count, else the partial count when some bytes
//    went out before the timeout, else SIO_TIMEOUT.
//  - A device that went away (USB adapter pulled, pseudo-terminal master
//    closed) marks the port hung up: sio_read returns 0 at once without system
//    calls, sio_write returns SIO_HANGUP, sio_close works.
//  - sio_close waits for queued output to drain for at most the write timeout
//    (capped at 1 s), discards what is left, then closes: close never blocks
//    on a stalled line.
//  - sio_ioctl reads the rate back and answers SIO_BADPARM when the driver
//    did not take it (within 3 %).
#include "PortLayer.h"
#include "PortTable.h"

#include <array>

class PosixPortLayer : public PortLayer {
public:
    static constexpr int kDefaultWriteTimeoutMs = 1000;

    // The table is built from the system (TQ38_PORTS or /dev) at creation.
    PosixPortLayer();
    explicit PosixPortLayer(PortTable table);
    ~PosixPortLayer() override;
    PosixPortLayer(const PosixPortLayer&) = delete;
    PosixPortLayer& operator=(const PosixPortLayer&) = delete;

    // Rebuilds the table from the system. Ports open now stay open on their
    // device; their numbers may name other devices afterwards.
    void refresh() override;
    void setTable(PortTable table);
    const PortTable& table() const { return m_table; }

    // True while port n is open and its device has gone away.
    bool isHungUp(int port) const;

    int sio_open(int port) override;
    int sio_close(int port) override;
    int sio_ioctl(int port, int baudCode, int mode) override;
    int sio_flowctrl(int port, int mode) override;
    int sio_DTR(int port, int state) override;
    int sio_RTS(int port, int state) override;
    int sio_getbaud(int port) override;
    int sio_GetWriteTimeouts(int port, int& totalMs) override;
    int sio_SetWriteTimeouts(int port, int totalMs) override;
    int sio_write(int port, const std::uint8_t* data, int len) override;
    int sio_read(int port, std::uint8_t* buf, int capacity) override;
    std::string deviceName(int port) const override;

private:
    struct Port {
        int fd = -1;
        int baud = 0;   // rate set through sio_ioctl, 0 before
        int writeTimeoutMs = kDefaultWriteTimeoutMs;
        bool hungUp = false;
    };
    // The open port n, or nullptr with err set (SIO_BADPORT / SIO_NOTOPEN).
    Port* openPort(int port, int& err);
    int setModemLine(int port, int line, int state);

    PortTable m_table;
    std::array<Port, PortTable::kMaxPorts + 1> m_ports{};   // index = port number
};

// The termios c_cflag bits (CSIZE, CSTOPB, PARENB, PARODD, CMSPAR) of a mode
// word (data bits code | stop bits code | parity code); false for an unknown code.
bool termiosFramingOfMode(int mode, unsigned& cflagBits);

// The one mapping from errno to SioError. opening: the error came from opening
// the device (EIO/ENODEV/ENXIO there mean "no device"; on an open port they
// mean the device went away).
int sioErrorFromErrno(int err, bool opening);
