#pragma once
// What the main window works with: the port layer, the clock, the timers, the
// event pump, the message boxes and the settings file; and the real ones.
#include "PortLayer.h"
#include "Timer.h"

#include <QString>

#include <functional>
#include <memory>
#include <string>

class MessageSink;
class NetworkLink;
class QWidget;

// Everything is borrowed and must outlive the window.
struct MainWindowEnv {
    PortLayer* io = nullptr;
    const TickSource* ticks = nullptr;
    TimerFactory* timers = nullptr;
    std::function<void()> pumpEvents;   // lets pending events run (for the detector)
    MessageSink* messages = nullptr;
    QString settingsFile;   // empty: the per-user store
    // Asks the operator for the file to save the monitor to; "" when he
    // cancels. Empty: a save-file dialog.
    std::function<QString(QWidget* parent)> pickSaveFile;
    // Asks for the file to log live reading to (.csv or .jsonl); "" when he
    // cancels. Empty: a save-file dialog with both filters.
    std::function<QString(QWidget* parent)> pickLogFile;
    // The link to a network endpoint's URL, connecting within connectTimeoutMs
    // (null when the URL is not an endpoint's). Empty: NetworkLink::ForUrl.
    std::function<std::shared_ptr<NetworkLink>(const std::string& url, int connectTimeoutMs)> endpointLink;
};

// Real port layer (kept alive for the process), system ticks and timers,
// QCoreApplication::processEvents, real message boxes.
MainWindowEnv systemMainWindowEnv();
