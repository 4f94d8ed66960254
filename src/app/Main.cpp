#include "Main.h"

#include "Language.h"
#include "PortSettings.h"
#include "Timer.h"
#include "WindowPlacement.h"
#include "frmMain.h"
#include "frmSplash.h"

#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QPointer>

bool SplashRunning = false;

void initAppResources() { Q_INIT_RESOURCE(tq38_app); }

void initApplication() {
    initAppResources();
    QIcon icon;
    icon.addFile(QStringLiteral(":/tq38/icon32.png"), QSize(32, 32));
    icon.addFile(QStringLiteral(":/tq38/icon64.png"), QSize(64, 64));
    QApplication::setWindowIcon(icon);
    // The installed desktop entry: the task bar of a desktop takes its name and
    // icon from it (the Wayland app id, the X11 window's desktop file).
    QGuiApplication::setDesktopFileName(QStringLiteral(TQ38_APP_ID));
    // The language kept in the settings, Chinese unless English was chosen.
    // In Chinese, the texts that Qt draws itself (the OK button of the message
    // boxes, the monitor's context menu, the save dialog) are Chinese too when
    // Qt's translations are installed (the Windows program carries them);
    // without them, Qt's English texts stay.
    if (!Language::of(qApp)) {
        auto* language = new Language(defaultSettingsFile(), qApp);
        language->applyStored();
    }
}

namespace {

// A window other than the splash that keeps the program running.
bool otherWindowShown() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && w->testAttribute(Qt::WA_QuitOnClose) &&
            (w->windowType() == Qt::Window || w->windowType() == Qt::Dialog))
            return true;
    }
    return false;
}

}   // namespace

frmSplash* Main(const StartupEnv& env) {
    SplashRunning = true;
    auto* splash = new frmSplash(env.timers ? *env.timers : systemTimerFactory(), env.showMain, env.opener);
    // The program ends when its last window has closed, the splash included.
    // Qt does not count a tool window such as the splash, so while the splash
    // is up the application does not end by itself (closing the "未发现串口!"
    // box or the main window must not end it); when the splash goes, the
    // program ends unless another window is shown, and Qt's rule takes over.
    QApplication::setQuitOnLastWindowClosed(false);
    QObject::connect(splash, &QObject::destroyed, qApp, [] {
        if (otherWindowShown()) QApplication::setQuitOnLastWindowClosed(true);
        else QCoreApplication::quit();
    });
    placeCentred(splash);
    splash->show();
    splash->raise();
    splash->activateWindow();
    return splash;
}

void Main() {
    static QPointer<frmMain> mainWindow;
    static QPointer<frmSplash> splash;
    StartupEnv env;
    env.timers = &systemTimerFactory();
    env.showMain = [] {
        if (!mainWindow) mainWindow = new frmMain(systemMainWindowEnv());
        mainWindow->Show();
    };
    splash = Main(env);
    // The windows are deleted while the application still exists; the main
    // window's unload (closing the port) has run when it was closed.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] {
        delete splash.data();
        delete mainWindow.data();
    });
}
