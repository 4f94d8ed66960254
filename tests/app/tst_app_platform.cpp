// The window system the program asks Qt for: X11 on a Wayland session that has
// Xwayland (the compositor's frame, without a maximise button on the
// fixed-size window), Qt's own choice otherwise, and always the user's.
#include "Platform.h"

#include <QTest>

Q_DECLARE_METATYPE(SessionEnv)

class TestAppPlatform : public QObject {
    Q_OBJECT

private slots:
    void preferred_data() {
        QTest::addColumn<SessionEnv>("env");
        QTest::addColumn<QString>("platform");
        auto row = [](const char* name, SessionEnv env, const char* platform) {
            QTest::newRow(name) << env << QString::fromLatin1(platform);
        };
        row("Wayland session with Xwayland", {"", "wayland", "wayland-0", ":0"}, "xcb;wayland");
        row("Wayland display, no session type", {"", "", "wayland-0", ":0"}, "xcb;wayland");
        row("Wayland session without Xwayland", {"", "wayland", "wayland-0", ""}, "");
        row("X11 session", {"", "x11", "", ":0"}, "");
        row("X server only (Xvfb)", {"", "", "", ":99"}, "");
        row("no display", {"", "", "", ""}, "");
        row("a text console session", {"", "tty", "", ""}, "");
        row("the user's platform on Wayland", {"wayland", "wayland", "wayland-0", ":0"}, "");
        row("the user's offscreen", {"offscreen", "wayland", "wayland-0", ":0"}, "");
    }
    void preferred() {
        QFETCH(SessionEnv, env);
        QFETCH(QString, platform);
        QCOMPARE(QString::fromStdString(preferredPlatform(env)), platform);
    }
};

QTEST_GUILESS_MAIN(TestAppPlatform)
#include "tst_app_platform.moc"
