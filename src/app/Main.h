#pragma once
// Start-up: Main raises SplashRunning and shows the splash window; everything
// after that runs on window and timer events.
#include "ModOpenFile.h"

#include <functional>

class TimerFactory;
class frmSplash;

// True from Main until the splash's 15th tick; read by the splash's activation.
extern bool SplashRunning;

// What the start-up works with.
struct StartupEnv {
    TimerFactory* timers = nullptr;   // makes the splash timer
    std::function<void()> showMain;   // loads (first time) and shows the main window
    ShellOpener opener;               // opens the web address; empty: ShellOpen
};

// SplashRunning := true; loads the splash, shows it centred on the screen and
// activates it. Returns the splash, which deletes itself when it is unloaded.
frmSplash* Main(const StartupEnv& env);

// The program's start: real timers, the real main window (made on the first
// showMain and deleted when the application quits).
void Main();

// Registers the window icon and the splash picture (resources of this library).
void initAppResources();

// Once the QApplication exists: the resources and the program's window icon.
void initApplication();
