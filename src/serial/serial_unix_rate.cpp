#include "serial_unix_rate.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <cerrno>

// <sys/ioctl.h> drags in glibc's termios types, which clash with <asm/termbits.h>.
extern "C" int ioctl(int fd, unsigned long request, ...);

#if !defined(TCGETS2) || !defined(BOTHER)
#error "termios2 (TCGETS2/TCSETS2, BOTHER) is required"
#endif

int tq38SetArbitraryRate(int fd, int rate) {
    if (rate <= 0) return EINVAL;
    struct termios2 tio {};
    if (ioctl(fd, TCGETS2, &tio) != 0) return errno;
    tio.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    tio.c_ospeed = static_cast<speed_t>(rate);
    tio.c_ispeed = static_cast<speed_t>(rate);
    if (ioctl(fd, TCSETS2, &tio) != 0) return errno;
    return 0;
}

int tq38ReadLineRates(int fd, int& inRate, int& outRate) {
    struct termios2 tio {};
    if (ioctl(fd, TCGETS2, &tio) != 0) return errno;
    inRate = static_cast<int>(tio.c_ispeed);
    outRate = static_cast<int>(tio.c_ospeed);
    return 0;
}
