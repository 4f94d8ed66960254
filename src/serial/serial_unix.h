#pragma once
// The POSIX (termios) port layer. Port n is entry n of a PortTable; ports are
// opened exclusively (flock), non-blocking, in raw mode.
//
// Choices of this backend:
//  - sio_open on a port this layer already holds: SIO_BUSY. A path that is
//    not a tty: SIO_NODEVICE.
//  - Exclusive means an exclusive flock on the device (held elsewhere:
//    SIO_BUSY), the lock that other serial programs take too (picocom,
//    pyserial's exclusive open). It ends with the holder, even a killed one.
//  - The total write timeout is a property of the open port; each open starts
//    it at kSioDefaultWriteTimeoutMs. 0 means "write what the device takes at
//    once, do not wait".
//  - sio_write returns the full count, else the partial count when some bytes
//    went out before the timeout, else SIO_TIMEOUT.
//  - A device that went away (USB adapter pulled, pseudo-terminal master
//    closed) marks the port hung up: once the bytes it sent before are read,
//    sio_read returns SIO_HANGUP at once without system calls, sio_write
//    returns SIO_HANGUP, sio_close works.
//  - sio_close waits for queued output to drain for at most the write timeout
//    (capped at 1 s), discards what is left, then closes: close never blocks
//    on a stalled line.
//  - sio_ioctl reads the rate back and answers SIO_BADPARM when the driver
//    did not take it (within 3 %).
#include "PortLayer.h"
#include "PortTable.h"

#include <array>
#include <cstddef>
#include <cstdint>

class PosixPortLayer : public PortLayer {
public:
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

protected:
    int doOpen(int port) override;
    int doClose(int port) override;
    int doIoctl(int port, int baudCode, int mode) override;
    int doFlowctrl(int port, int mode) override;
    int doDTR(int port, int state) override;
    int doRTS(int port, int state) override;
    int doGetbaud(int port, int rate) override;
    int doGetWriteTimeouts(int port, int& totalMs) override;
    int doSetWriteTimeouts(int port, int totalMs) override;
    int doWrite(int port, const std::uint8_t* data, int len) override;
    int doRead(int port, std::uint8_t* buf, int capacity) override;
    std::string doDeviceName(int port) const override;

private:
    struct Port {
        int fd = -1;
        bool hungUp = false;
        int mode = -1;   // the mode word sio_ioctl last applied, -1 before
    };
    // The open port n (1 to kSioMaxPort), or nullptr when it is not open.
    Port* openPort(int port);
    int setModemLine(int port, int line, int state);

    PortTable m_table;
    std::array<Port, kSioMaxPort + 1> m_ports{};   // index = port number
};

// The termios c_cflag bits (CSIZE, CSTOPB, PARENB, PARODD, CMSPAR) of a mode
// word (data bits code | stop bits code | parity code); false for an unknown code.
bool termiosFramingOfMode(int mode, unsigned& cflagBits);

// The one mapping from errno to SioError, for ttys and sockets alike. opening:
// the error came from opening the device (EIO/ENODEV/ENXIO there mean "no
// device"; on an open port they mean the device went away, like a connection
// reset or aborted).
int sioErrorFromErrno(int err, bool opening);

// The steps of one write on a non-blocking descriptor, apart so that the
// deadline can be checked on simulated time.
class WriteSteps {
public:
    virtual ~WriteSteps() = default;
    // Hands bytes to the system: the count taken, or -1 with errno set.
    virtual long put(const std::uint8_t* data, std::size_t len) = 0;
    // Waits at most ms for room: kRoom, kNoRoom (none came), kGone (the far
    // end went away) or -1 with errno set.
    virtual int waitForRoom(int ms) = 0;
    virtual std::int64_t nowMs() = 0;
    static constexpr int kNoRoom = 0;
    static constexpr int kRoom = 1;
    static constexpr int kGone = 2;
};

// The steps on a descriptor: write(2), or send(2) without SIGPIPE for a
// socket; poll(2); the monotonic clock.
class FdWriteSteps : public WriteSteps {
public:
    FdWriteSteps(int fd, bool socket) : m_fd(fd), m_socket(socket) {}
    long put(const std::uint8_t* data, std::size_t len) override;
    int waitForRoom(int ms) override;
    std::int64_t nowMs() override;

private:
    int m_fd;
    bool m_socket;
};

// Sends len bytes, waiting for room while the one total timeout lasts (0: only
// what is taken at once). The count when all went out or the timeout ended it
// after some; else SIO_TIMEOUT, or the error (hungUp set when it is SIO_HANGUP
// or the far end went away after some bytes).
int writeWithinTimeout(WriteSteps& steps, const std::uint8_t* data, int len, int timeoutMs, bool& hungUp);

// Milliseconds of the monotonic clock.
std::int64_t monotonicMs();
