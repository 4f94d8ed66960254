// tq38tool: the TQ38 digital I/O module test program.
#include "Main.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    initAppResources();
    QIcon icon;
    icon.addFile(QStringLiteral(":/tq38/icon32.png"), QSize(32, 32));
    icon.addFile(QStringLiteral(":/tq38/icon64.png"), QSize(64, 64));
    QApplication::setWindowIcon(icon);
    Main();
    // The program ends when its last window has closed.
    return app.exec();
}
