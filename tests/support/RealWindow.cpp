#include "RealWindow.h"

#include "TestUtil.h"

RealWindow::RealWindow(const QString& settingsFile) {
    env.io = io.get();
    env.messages = &sink;
    env.settingsFile = settingsFile;
    w = std::make_unique<frmMain>(env);
    w->Show();
}

RealWindow::~RealWindow() {
    if (w) w->close();
    w.reset();
}

int RealWindow::ind(const char* name) const { return get<Indicator>(name)->fillColor(); }

int RealWindow::received() const { return int(monitor().count(u("接收: "))); }

void RealWindow::select(const QString& port, int rate) const {
    auto* ports = combo("ComboPort");
    auto* rates = combo("Combt");
    ports->setCurrentIndex(ports->findText(port));
    rates->setCurrentIndex(rates->findText(QString::number(rate)));
}

bool RealWindow::open(const QString& port, int rate) const {
    select(port, rate);
    button("cmdOpenPort")->click();
    return portOpen();
}
