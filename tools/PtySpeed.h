#pragma once
// Line rate of the terminal behind fd in bits per second (on a pseudo-terminal
// master: the rate its slave side was set to), or -1 when it cannot be read.
int ptyLineRate(int fd);
// Sets the rate of the terminal behind fd (the slave side): a standard rate
// the standard way, so that programs reading the termios settings (Wine's
// serial driver) understand it, any other rate as a number.
bool setPtyLineRate(int fd, int rate);
