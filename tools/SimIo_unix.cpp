/*
 * The poll, read and write calls go straight to the system, so results and errno, EINTR included,
 * reach the caller unchanged; one object without state, built on first use, serves every caller.
 */
#include "SimIo.h"

#include "PtySpeed.h"
#include "SimClock.h"

#include <unistd.h>

namespace {

class SystemIo final : public SimIo {
public:
    std::int64_t now() override { return simNowNs(); }
    int poll(pollfd* fds, nfds_t n, int timeoutMs) override { return ::poll(fds, n, timeoutMs); }
    ssize_t read(int fd, void* buf, std::size_t n) override { return ::read(fd, buf, n); }
    ssize_t write(int fd, const void* buf, std::size_t n) override { return ::write(fd, buf, n); }
    int lineRate(int fd) override { return ptyLineRate(fd); }
};

}   // namespace

SimIo& simSystemIo() {
    static SystemIo io;
    return io;
}
