// The simulator's line rates, through the port library's termios2 helpers.
#include "PtySpeed.h"

#include "serial_unix_rate.h"

int ptyLineRate(int fd) {
    int in = 0, out = 0;
    if (tq38ReadLineRates(fd, in, out) != 0) return -1;
    return out;
}

bool setPtyLineRate(int fd, int rate) { return tq38SetLineRate(fd, rate) == 0; }
