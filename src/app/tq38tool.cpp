// tq38tool: the TQ38 digital I/O module test program.
#include "BrokenPipe.h"
#include "CommandLine.h"
#include "Main.h"
#include "Platform.h"

#include <QApplication>
#include <cstdio>
#include <iostream>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

int main(int argc, char** argv) {
    IgnoreBrokenPipe();
#ifdef _WIN32
    // A window program has no console of its own: --help and --version write
    // to the console of the command prompt that started it, when there is one.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if ((a == "--help" || a == "-h" || a == "--version") && AttachConsole(ATTACH_PARENT_PROCESS)) {
            std::freopen("CONOUT$", "w", stdout);
            std::cout.clear();
            break;
        }
    }
#endif
    // Before the QApplication: these need no display.
    if (const std::optional<int> status = answerInfoOptions(argc, argv, std::cout)) return *status;
    choosePlatform();
    QApplication app(argc, argv);
    initApplication();
    Main();
    // The program ends when its last window has closed.
    return app.exec();
}
