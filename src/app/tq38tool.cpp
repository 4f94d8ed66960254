// tq38tool: the TQ38 digital I/O module test program.
#include "Main.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    initApplication();
    Main();
    // The program ends when its last window has closed.
    return app.exec();
}
