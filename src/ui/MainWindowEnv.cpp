/*
 * Builds the real environment; the port layer and message sink are function statics, so every
 * returned copy borrows the same two objects.
 */
#include "MainWindowEnv.h"

#include "MessageSink.h"

#include <QCoreApplication>

#include <memory>

MainWindowEnv systemMainWindowEnv() {
    static std::unique_ptr<PortLayer> io = createSystemPortLayer();
    static QtMessageSink sink;
    MainWindowEnv env;
    env.io = io.get();
    env.ticks = &systemTickSource();
    env.timers = &systemTimerFactory();
    env.pumpEvents = [] { QCoreApplication::processEvents(); };
    env.messages = &sink;
    return env;
}
