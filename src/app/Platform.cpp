/*
 * Snapshots the session's environment variables into a struct, decides from that struct alone, and
 * writes any choice back.
 */
#include "Platform.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace {

// An unset variable reads as empty, like one set to nothing.
std::string variable(const char* name) { return qEnvironmentVariable(name).toStdString(); }

}   // namespace

SessionEnv sessionEnvFromSystem() {
    return {variable("QT_QPA_PLATFORM"), variable("XDG_SESSION_TYPE"), variable("WAYLAND_DISPLAY"), variable("DISPLAY")};
}

std::string preferredPlatform(const SessionEnv& env) {
    if (!env.qpaPlatform.empty() || env.display.empty()) return {};
    // WAYLAND_DISPLAY counts only when the session type is empty: "x11" with it set still yields
    // no override.
    const bool wayland = env.sessionType == "wayland" || (env.sessionType.empty() && !env.waylandDisplay.empty());
    return wayland ? "xcb;wayland" : std::string();
}

void choosePlatform() {
    const std::string platform = preferredPlatform(sessionEnvFromSystem());
    if (!platform.empty()) qputenv("QT_QPA_PLATFORM", QByteArray::fromStdString(platform));
}
