/*
 * Blocks the caller in a nested event loop until a precise timer quits it.
 */
#include "TestUtil.h"

#include <QEventLoop>
#include <QTimer>

void runEventLoopFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}
