#pragma once
// A desktop of the test's own (X11, POSIX): an Xvfb display and a window
// manager on it, started before the QApplication exists and stopped by the
// test, and what the X server knows of a window (stacking, frame, hints).
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>

#include <cstdint>

class QWidget;

class XDesktop {
public:
    // Starts Xvfb on a free display, then the window manager wm ("metacity",
    // "openbox"; empty: none) on it, waiting up to deadlineMs until it manages
    // the screen; points DISPLAY and QT_QPA_PLATFORM (xcb) at the display.
    // Call before the QApplication is made. False (and nothing changed) when
    // Xvfb is missing or does not start; false with the display kept when the
    // window manager does not start.
    static bool start(const QString& wm, int deadlineMs = 15000);
    // Whether the program (Xvfb, a window manager) is installed.
    static bool isInstalled(const QString& program);
    // Whether the QApplication runs on that display.
    static bool haveDisplay();
    // The window manager that manages the display's screen, empty when none.
    static QString windowManager();
    // Stops the window manager and the display (SIGTERM; after the QApplication
    // has gone); true when the window manager ended within deadlineMs.
    static bool stop(int deadlineMs = 5000);

    // The window's outermost window on the root (the window manager's frame
    // around it, or the window itself), 0 when it has none.
    static std::uint32_t outerWindow(const QWidget* w);
    // Whether its outer window is mapped and viewable.
    static bool viewable(const QWidget* w);
    // Whether a's outer window is stacked above b's (root's children, bottom to top).
    static bool stackedAbove(const QWidget* a, const QWidget* b);
    // The outer window's geometry on the root.
    static QRect outerGeometry(const QWidget* w);
    // The window on the root with the frame the window manager draws around
    // it (its _NET_FRAME_EXTENTS: title bar and borders, without the invisible
    // borders some outer windows hold, as metacity's).
    static QRect visibleFrame(const QWidget* w);
    // A real click of the left button at a point of the screen, as the
    // operator's mouse gives it (through the window manager).
    static void click(const QPoint& global);
    // Names of the atoms in an ATOM-list property of the window (e.g.
    // "_NET_WM_ALLOWED_ACTIONS", "_NET_WM_STATE", "_NET_WM_WINDOW_TYPE").
    static QStringList atomList(const QWidget* w, const char* property);
};
