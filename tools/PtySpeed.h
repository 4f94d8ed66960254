#pragma once
// Line rate of the terminal behind fd in bits per second (on a pseudo-terminal
// master: the rate its slave side was set to), or -1 when it cannot be read.
// Rates set with BOTHER (arbitrary numeric rates) are reported as set.
int ptyLineRate(int fd);
// Sets the rate of the terminal behind fd (the slave side), standard or numeric.
bool setPtyLineRate(int fd, int rate);
