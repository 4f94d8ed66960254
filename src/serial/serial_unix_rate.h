#pragma once
// Line rates through the kernel's termios2 interface (Linux). Kept apart from
// <termios.h>, whose struct termios clashes with the kernel's.

// The B constant (B9600, ...) of a rate, 0 when the system has none (7200).
unsigned tq38StandardSpeed(int rate);

// Sets input and output rate of the tty behind fd to rate bit/s: a rate with
// a B constant the standard way (so every reader of the termios settings
// understands it), any other rate (7200) as a number (BOTHER).
// 0 on success, else the errno value.
int tq38SetLineRate(int fd, int rate);

// Reads the input and output rates of the tty behind fd. On a pseudo-terminal
// master this reads the slave's settings. 0 on success, else the errno value.
int tq38ReadLineRates(int fd, int& inRate, int& outRate);
