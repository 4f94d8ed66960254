#pragma once
// Line rates through the kernel's termios2 interface (Linux): any rate in
// bit/s, also those without a B constant (7200). Kept apart from <termios.h>,
// whose struct termios clashes with the kernel's.

// Sets input and output rate of the tty behind fd to rate bit/s (BOTHER).
// 0 on success, else the errno value.
int tq38SetArbitraryRate(int fd, int rate);

// Reads the input and output rates of the tty behind fd. On a pseudo-terminal
// master this reads the slave's settings. 0 on success, else the errno value.
int tq38ReadLineRates(int fd, int& inRate, int& outRate);
