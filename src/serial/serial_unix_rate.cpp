/*
 * Sets and reads a tty's line rate through the kernel's termios2 ioctls, using a rate code where
 * one exists and a plain number otherwise. Setting reads the whole structure, changes the rate
 * fields and writes it back, so the other line settings are carried over. Failures come back as
 * errno values, and nothing is kept between calls.
 */
#include "serial_unix_rate.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <cerrno>

// <sys/ioctl.h> drags in glibc's termios types, which clash with <asm/termbits.h>.
extern "C" int ioctl(int fd, unsigned long request, ...);

#if !defined(TCGETS2) || !defined(BOTHER)
#error "termios2 (TCGETS2/TCSETS2, BOTHER) is required"
#endif

unsigned tq38StandardSpeed(int rate) {
    switch (rate) {
    case 50: return B50;
    case 75: return B75;
    case 110: return B110;
    case 134: return B134;
    case 150: return B150;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 1800: return B1800;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 921600: return B921600;
    default: return 0;
    }
}

int tq38SetLineRate(int fd, int rate) {
    if (rate <= 0) return EINVAL;
    struct termios2 tio {};
    if (ioctl(fd, TCGETS2, &tio) != 0) return errno;
    // The input rate bits stay 0: input rate = output rate.
    tio.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    // 0 means there is no code: 9600 goes in as B9600, while 7200 takes the numeric branch.
    if (const unsigned speed = tq38StandardSpeed(rate)) {
        tio.c_cflag |= speed;
    } else {
        tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
        tio.c_ospeed = static_cast<speed_t>(rate);
        tio.c_ispeed = static_cast<speed_t>(rate);
    }
    if (ioctl(fd, TCSETS2, &tio) != 0) return errno;
    return 0;
}

int tq38ReadLineRates(int fd, int& inRate, int& outRate) {
    struct termios2 tio {};
    if (ioctl(fd, TCGETS2, &tio) != 0) return errno;
    // Reached only after a successful read, so on failure inRate and outRate keep the caller's
    // values.
    inRate = static_cast<int>(tio.c_ispeed);
    outRate = static_cast<int>(tio.c_ospeed);
    return 0;
}
