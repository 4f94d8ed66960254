#pragma once
// Where a window of the program first appears: centred on the area of its
// screen that windows may take (the screen less panels and task bars), frame
// included, where the system lets a program place its windows (X11, Windows;
// a Wayland compositor places them itself).
class QWidget;

// Moves the top-level window w, not yet shown, to the centre. Before the
// window is shown its frame (title bar, borders) is not known, so it is
// centred by its own size first; once the window manager has framed it, it is
// centred once more with the frame, which would otherwise hang below the
// centre by half the title bar's height.
void placeCentred(QWidget* w);
