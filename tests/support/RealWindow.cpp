/*
 * Builds the main window on the system port layer and drives it through its own named controls.
 * The environment holds plain pointers to io and sink, which must stay alive as long as the
 * window.
 */
#include "RealWindow.h"

#include "Reconnector.h"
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
    // findText gives -1 for an unlisted port, which leaves the box with no selection.
    ports->setCurrentIndex(ports->findText(port));
    rates->setCurrentIndex(rates->findText(QString::number(rate)));
}

bool RealWindow::open(const QString& port, int rate) const {
    select(port, rate);
    button("cmdOpenPort")->click();
    return portOpen();
}

StaleLampSampler::StaleLampSampler(const RealWindow& r) {
    const auto* reconnector = r.get<Reconnector>("reconnector");
    QObject::connect(&m_timer, &QTimer::timeout, [this, &r, reconnector] {
        if (!reconnector || !reconnector->retrying()) return;
        // Each sample appends again, so a lamp showing a state across four samples is listed four
        // times.
        for (const char* n : {"IN1", "IN2", "IN3", "IN4", "RY1", "RY2", "RY3", "RY4", "RY5", "RY6"})
            if (r.ind(n) != 0x404040) stale << QString::fromLatin1(n);
    });
    m_timer.start(5);
}
