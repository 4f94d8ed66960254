// Kept apart from every <termios.h> user: <asm/termbits.h> redefines its types.
#include "PtySpeed.h"

#if defined(__linux__)
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

int ptyLineRate(int fd)
{
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0)
        return -1;
    return static_cast<int>(t.c_ospeed);
}

bool setPtyLineRate(int fd, int rate)
{
    struct termios2 t {};
    if (rate <= 0 || ioctl(fd, TCGETS2, &t) != 0)
        return false;
    t.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    t.c_ospeed = static_cast<speed_t>(rate);
    t.c_ispeed = static_cast<speed_t>(rate);
    return ioctl(fd, TCSETS2, &t) == 0;
}

#else
#include <termios.h>

namespace {
struct SpeedPair { speed_t code; int rate; };
const SpeedPair kSpeeds[] = {
    {B300, 300}, {B600, 600}, {B1200, 1200}, {B2400, 2400}, {B4800, 4800}, {B9600, 9600},
    {B19200, 19200}, {B38400, 38400}, {B57600, 57600}, {B115200, 115200},
};
} // namespace

int ptyLineRate(int fd)
{
    struct termios t {};
    if (tcgetattr(fd, &t) != 0)
        return -1;
    const speed_t s = cfgetospeed(&t);
    for (const auto& p : kSpeeds) {
        if (p.code == s)
            return p.rate;
    }
    return static_cast<int>(s);   // systems whose speed_t is the rate itself
}

bool setPtyLineRate(int fd, int rate)
{
    struct termios t {};
    if (tcgetattr(fd, &t) != 0)
        return false;
    for (const auto& p : kSpeeds) {
        if (p.rate == rate) {
            cfsetispeed(&t, p.code);
            cfsetospeed(&t, p.code);
            return tcsetattr(fd, TCSANOW, &t) == 0;
        }
    }
    return false;
}
#endif
