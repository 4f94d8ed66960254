// The POSIX port layer: termios on tty devices, ports numbered through PortTable.
#include "serial_unix.h"

#include "serial_unix_rate.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

// Every bit termiosFramingOfMode can set. doIoctl clears them all first, or a change from odd to
// even parity would leave PARODD behind.
constexpr tcflag_t kFramingBits = CSIZE | CSTOPB | PARENB | PARODD | CMSPAR;

// Closes fd, keeping errno of the failure that led here.
int closeKeepingErrno(int fd) {
    // close() may change errno itself, and callers pass the returned value straight to
    // sioErrorFromErrno.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return saved;
}

}   // namespace

std::int64_t monotonicMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // Whole milliseconds, rounded down: 5 s and 250000000 ns give 5250.
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Leaves cflagBits untouched when it returns false. 8 data bits, no parity and 1 stop bit give
// just CS8.
bool termiosFramingOfMode(int mode, unsigned& cflagBits) {
    if (!SioModeValid(mode)) return false;
    static const tcflag_t sizes[4] = {CS5, CS6, CS7, CS8};
    tcflag_t bits = sizes[mode & kSioDataBitsMask];
    if (mode & kSioStopBits2) bits |= CSTOPB;
    switch (mode & kSioParityMask) {
    case kSioParityNone: break;
    case kSioParityOdd: bits |= PARENB | PARODD; break;
    case kSioParityEven: bits |= PARENB; break;
    // CMSPAR makes the parity bit constant, and PARODD then picks its level: set for mark, clear
    // for space.
    case kSioParityMark: bits |= PARENB | CMSPAR | PARODD; break;
    case kSioParitySpace: bits |= PARENB | CMSPAR; break;
    default: return false;
    }
    cflagBits = bits;
    return true;
}

int sioErrorFromErrno(int err, bool opening) {
    switch (err) {
    case 0: return SIO_OK;
    case ENOENT:
    case ENOTDIR:
    case EISDIR:   // a directory named as the device
    case ELOOP:
    case ENAMETOOLONG: return SIO_NODEVICE;
    // These depend on the moment: while opening there is no such device, on an open port the
    // device has left.
    case ENODEV:
    case ENXIO:
    case EIO: return opening ? SIO_NODEVICE : SIO_HANGUP;
    case EPIPE:
    case ESHUTDOWN:
    case ECONNRESET:
    case ECONNABORTED:
    case ENOTCONN:
    case ENETRESET:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ENETDOWN:
    case EHOSTDOWN: return SIO_HANGUP;
    case EACCES:
    case EPERM:
    case EROFS: return SIO_ACCESS;
    // While opening, this is a lock or exclusive mode held by someone else; on an open port it
    // only means that nothing could be transferred now.
    case EBUSY:
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    // Where both names have one value, a second case label would not compile.
    case EWOULDBLOCK:
#endif
        return opening ? SIO_BUSY : SIO_TIMEOUT;
    case ENOTTY: return opening ? SIO_NODEVICE : SIO_BADPARM;
    case EINVAL:
    case ENOSYS:
    case EOPNOTSUPP: return SIO_BADPARM;
    case ETIMEDOUT: return SIO_TIMEOUT;
    case EBADF: return SIO_NOTOPEN;
    default: return SIO_FAIL;
    }
}

std::unique_ptr<PortLayer> createSystemPortLayer() { return std::make_unique<PosixPortLayer>(); }

PosixPortLayer::PosixPortLayer() : m_table(PortTable::fromSystem()) {}

PosixPortLayer::PosixPortLayer(PortTable table) : m_table(std::move(table)) {}

PosixPortLayer::~PosixPortLayer() {
    // Slot 0 is never used. doClose is called here because the base destructor could no longer
    // reach this class's override.
    for (int p = 1; p <= kSioMaxPort; ++p)
        if (m_ports[static_cast<std::size_t>(p)].fd >= 0) doClose(p);
}

void PosixPortLayer::refresh() { m_table = PortTable::fromSystem(); }

void PosixPortLayer::setTable(PortTable table) { m_table = std::move(table); }

std::string PosixPortLayer::doDeviceName(int port) const { return m_table.deviceName(port); }

bool PosixPortLayer::isHungUp(int port) const {
    // Public callers may pass any number, so the range is checked before the array is indexed.
    if (port < 1 || port > kSioMaxPort) return false;
    const Port& p = m_ports[static_cast<std::size_t>(port)];
    return p.fd >= 0 && p.hungUp;
}

PosixPortLayer::Port* PosixPortLayer::openPort(int port) {
    Port* p = &m_ports[static_cast<std::size_t>(port)];
    return p->fd >= 0 ? p : nullptr;
}

int PosixPortLayer::doOpen(int port) {
    const std::string dev = m_table.deviceName(port);
    if (dev.empty()) return SIO_BADPORT;
    Port& p = m_ports[static_cast<std::size_t>(port)];
    if (p.fd >= 0) return SIO_BUSY;

    int fd;
    do {
        fd = ::open(dev.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return sioErrorFromErrno(errno, true);

    if (!::isatty(fd)) {
        ::close(fd);
        return SIO_NODEVICE;
    }
    // Exclusive by the lock alone, which goes with the last descriptor: also
    // when the holder is killed. The tty's exclusive-use flag (TIOCEXCL) is
    // not set, as it would outlive a killed holder on a pseudo-terminal, where
    // the device stays until its master closes.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return sioErrorFromErrno(closeKeepingErrno(fd), true);   // held elsewhere: SIO_BUSY

    // Raw at once, so nothing is echoed or cooked; then drop whatever was waiting.
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) return sioErrorFromErrno(closeKeepingErrno(fd), true);
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) return sioErrorFromErrno(closeKeepingErrno(fd), true);
    ::tcflush(fd, TCIOFLUSH);

    p = Port{};
    p.fd = fd;
    return SIO_OK;
}

int PosixPortLayer::doClose(int port) {
    Port* p = openPort(port);
    if (!p) return SIO_NOTOPEN;
    if (!p->hungUp) {
        // Let queued output drain for a bounded time, then drop the rest so
        // that close() does not wait on a stalled line.
        const int limit = writeTimeoutMs(port) < 1000 ? writeTimeoutMs(port) : 1000;
        const std::int64_t deadline = monotonicMs() + limit;
        for (;;) {
            int queued = 0;
            if (::ioctl(p->fd, TIOCOUTQ, &queued) != 0 || queued <= 0) break;
            if (monotonicMs() >= deadline) break;
            ::poll(nullptr, 0, 5);
        }
        ::tcflush(p->fd, TCOFLUSH);
    }
    ::close(p->fd);   // also releases the flock
    *p = Port{};
    return SIO_OK;
}

int PosixPortLayer::doIoctl(int port, int baudCode, int mode) {
    Port* p = openPort(port);
    if (!p) return SIO_NOTOPEN;
    const int rate = SioBaudRateOfCode(baudCode);
    unsigned framing = 0;
    termiosFramingOfMode(mode, framing);   // a valid mode word: sio_ioctl has checked it

    termios tio{};
    if (::tcgetattr(p->fd, &tio) != 0) return sioErrorFromErrno(errno, false);
    // A framing the port has already is left as the device holds it: a
    // pseudo-terminal drops parity and data bits, and Linux refuses (EINVAL) a
    // request that changes nothing the device keeps, so the same parity asked
    // again would fail.
    if (mode != p->mode) tio.c_cflag = (tio.c_cflag & ~kFramingBits) | framing;
    // Framing and a standard rate in one call; a rate without a B constant after it.
    const speed_t speed = static_cast<speed_t>(tq38StandardSpeed(rate));
    if (speed != 0) {
        ::cfsetospeed(&tio, speed);
        ::cfsetispeed(&tio, speed);
        tio.c_cflag &= ~CIBAUD;   // input rate = output rate (drops an earlier arbitrary input rate)
    }
    if (::tcsetattr(p->fd, TCSANOW, &tio) != 0) return sioErrorFromErrno(errno, false);
    p->mode = mode;
    if (speed == 0) {
        if (const int e = tq38SetLineRate(p->fd, rate)) return sioErrorFromErrno(e, false);
    }

    // The driver may have refused or rounded the rate: check what it took.
    // (Framing is not read back: a pseudo-terminal always reports 8 bits, no
    // parity, like a device without modem lines takes DTR/RTS as applied.)
    int inRate = 0, outRate = 0;
    if (const int e = tq38ReadLineRates(p->fd, inRate, outRate)) return sioErrorFromErrno(e, false);
    if (!SioRateTaken(rate, outRate)) return SIO_BADPARM;
    return SIO_OK;
}

int PosixPortLayer::doFlowctrl(int port, int mode) {
    Port* p = openPort(port);
    if (!p) return SIO_NOTOPEN;
    termios tio{};
    if (::tcgetattr(p->fd, &tio) != 0) return sioErrorFromErrno(errno, false);
    // All flow control is cleared first, so mode 0 switches it off and no earlier choice lingers.
    tio.c_cflag &= ~CRTSCTS;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    if (mode & kSioFlowHardware) tio.c_cflag |= CRTSCTS;   // the kernel does CTS and RTS together
    if (mode & kSioFlowSoftwareOut) tio.c_iflag |= IXON;
    if (mode & kSioFlowSoftwareIn) tio.c_iflag |= IXOFF;
    tio.c_cc[VSTART] = 0x11;
    tio.c_cc[VSTOP] = 0x13;
    if (::tcsetattr(p->fd, TCSANOW, &tio) != 0) return sioErrorFromErrno(errno, false);
    return SIO_OK;
}

int PosixPortLayer::setModemLine(int port, int line, int state) {
    Port* p = openPort(port);
    if (!p) return SIO_NOTOPEN;
    int bits = line;
    // TIOCMBIS and TIOCMBIC change only the lines named in bits, so setting DTR leaves RTS as it
    // was.
    if (::ioctl(p->fd, state ? TIOCMBIS : TIOCMBIC, &bits) != 0) {
        // A device without modem lines (a pseudo-terminal) takes this as applied.
        if (errno == ENOTTY || errno == EINVAL) return SIO_OK;
        return sioErrorFromErrno(errno, false);
    }
    return SIO_OK;
}

int PosixPortLayer::doDTR(int port, int state) { return setModemLine(port, TIOCM_DTR, state); }

int PosixPortLayer::doRTS(int port, int state) { return setModemLine(port, TIOCM_RTS, state); }

// Hands back the rate it was given without asking the device; only the open state is checked here.
int PosixPortLayer::doGetbaud(int port, int rate) { return openPort(port) ? rate : SIO_NOTOPEN; }

int PosixPortLayer::doGetWriteTimeouts(int port, int&) { return openPort(port) ? SIO_OK : SIO_NOTOPEN; }

// The value is not stored in this class: doWrite and doClose fetch it through writeTimeoutMs.
int PosixPortLayer::doSetWriteTimeouts(int port, int) { return openPort(port) ? SIO_OK : SIO_NOTOPEN; }

long FdWriteSteps::put(const std::uint8_t* data, std::size_t len) {
    // MSG_DONTWAIT makes the send non-blocking by itself; write() depends on the descriptor being
    // opened with O_NONBLOCK, as doOpen does.
    return m_socket ? ::send(m_fd, data, len, MSG_NOSIGNAL | MSG_DONTWAIT) : ::write(m_fd, data, len);
}

int FdWriteSteps::waitForRoom(int ms) {
    pollfd pfd{m_fd, POLLOUT, 0};
    const int r = ::poll(&pfd, 1, ms);
    if (r <= 0) return r < 0 ? -1 : kNoRoom;
    // A hang-up reported together with POLLOUT still counts as room; the next put then meets the
    // actual error.
    if ((pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(pfd.revents & POLLOUT)) return kGone;
    return kRoom;
}

std::int64_t FdWriteSteps::nowMs() { return monotonicMs(); }

// For 10 bytes and 100 ms: put takes 6, then refuses at 40 ms, so waitForRoom gets the remaining
// 60. If no room comes, put is tried once more, the deadline has passed, and the result is 6. A
// length of 0 returns 0 without calling put.
int writeWithinTimeout(WriteSteps& steps, const std::uint8_t* data, int len, int timeoutMs, bool& hungUp) {
    const std::int64_t deadline = steps.nowMs() + timeoutMs;
    int done = 0;
    while (done < len) {
        const long n = steps.put(data + done, static_cast<std::size_t>(len - done));
        if (n > 0) {
            done += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            const int e = sioErrorFromErrno(errno, false);
            // After a partial write the count hides the error, so the flag carries the hang-up to
            // the caller.
            if (e == SIO_HANGUP) hungUp = true;
            return done > 0 ? done : e;
        }
        // The device takes no more now: wait for room until the one deadline.
        const std::int64_t left = deadline - steps.nowMs();
        // With a timeout of 0 this ends the write at the first refusal.
        if (left <= 0) break;
        const int r = steps.waitForRoom(static_cast<int>(left));
        if (r < 0) {
            // A signal cut the wait short; the loop tries put again and works out the time left
            // afresh.
            if (errno == EINTR) continue;
            return done > 0 ? done : sioErrorFromErrno(errno, false);
        }
        if (r == WriteSteps::kGone) {
            hungUp = true;
            return done > 0 ? done : SIO_HANGUP;
        }
    }
    if (done == len) return done;
    return done > 0 ? done : SIO_TIMEOUT;
}

int PosixPortLayer::doWrite(int port, const std::uint8_t* data, int len) {
    Port* p = openPort(port);
    if (!p) return SIO_NOTOPEN;
    if (p->hungUp) return SIO_HANGUP;
    FdWriteSteps steps(p->fd, false);
    // The port's own flag is passed by reference, so a hang-up met here makes later writes fail at
    // once and later reads return 0.
    return writeWithinTimeout(steps, data, len, writeTimeoutMs(port), p->hungUp);
}

int PosixPortLayer::doRead(int port, std::uint8_t* buf, int capacity) {
    Port* p = openPort(port);
    if (!p) return SIO_NOTOPEN;
    if (p->hungUp) return SIO_HANGUP;
    if (capacity == 0) return 0;

    pollfd pfd{p->fd, POLLIN, 0};
    int r;
    do {
        r = ::poll(&pfd, 1, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return sioErrorFromErrno(errno, false);
    if (pfd.revents & POLLIN) {
        // Bytes still buffered are delivered even after a hang-up.
        const ssize_t n = ::read(p->fd, buf, static_cast<size_t>(capacity));
        if (n > 0) return static_cast<int>(n);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            const int e = sioErrorFromErrno(errno, false);
            if (e == SIO_HANGUP) p->hungUp = true;
            return e;
        }
    }
    if (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) {
        p->hungUp = true;
        return SIO_HANGUP;
    }
    return 0;
}
