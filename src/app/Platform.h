#pragma once
// The window system the window runs on, chosen before the QApplication exists.
//
// A fixed-size window has no maximise button. X11 window managers and Windows
// draw the frame themselves and leave the button out. On Wayland, where the
// compositor draws no frame (GNOME's draws none for a Qt window), Qt draws its
// own, which always carries a maximise button; on the fixed-size window
// pressing it only flips its icon. So on a Wayland session with an X server
// beside it (Xwayland, which sets DISPLAY), the window goes through X11
// ("xcb"), whose frame comes from the compositor; Wayland is left as the
// fallback. A platform named by the user (QT_QPA_PLATFORM, or -platform, which
// Qt puts above the variable) is kept.
#include <string>

struct SessionEnv {
    std::string qpaPlatform;      // QT_QPA_PLATFORM
    std::string sessionType;      // XDG_SESSION_TYPE
    std::string waylandDisplay;   // WAYLAND_DISPLAY
    std::string display;          // DISPLAY
};

SessionEnv sessionEnvFromSystem();

// The value for QT_QPA_PLATFORM, empty to leave Qt's own choice.
std::string preferredPlatform(const SessionEnv& env);

// Sets QT_QPA_PLATFORM to preferredPlatform() of this session, when not empty.
void choosePlatform();
