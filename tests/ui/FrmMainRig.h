#pragma once
// One main window on a fake clock and an in-memory port layer, for the
// window's tests on simulated time.
#include "CommandSet.h"
#include "FakeClock.h"
#include "FakePortLayer.h"
#include "FrameCodec.h"
#include "Global.h"
#include "LayerModules.h"
#include "RecordingSink.h"
#include "TestUtil.h"
#include "MonitorBox.h"
#include "frmMain.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QToolTip>
#include <QtTest>

#include <csignal>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>

// One window on a fake clock and an in-memory port layer.
struct Rig {
    FakeClock clock;
    FakePortLayer io;
    LayerModules modules{io, clock};   // nothing answers until a test places a module
    RecordingSink sink;
    QTemporaryDir dir;
    std::unique_ptr<frmMain> w;
    // Makes the window's endpoint links (empty: the network's).
    std::function<std::shared_ptr<NetworkLink>(const std::string& url, int connectTimeoutMs)> endpointLink;

    explicit Rig(std::set<int> ports = {1, 3, 4}) { io.openable = std::move(ports); }
    ~Rig() {
        w.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QString settingsFile() const { return dir.filePath(QStringLiteral("tq38tool.conf")); }
    MainWindowEnv env() {
        MainWindowEnv e;
        e.io = &io;
        e.ticks = &clock;
        e.timers = &clock;
        e.pumpEvents = [this] { clock.pump(); };
        e.messages = &sink;
        e.settingsFile = settingsFile();
        e.endpointLink = endpointLink;
        return e;
    }
    frmMain* make(bool load = true) {
        w = std::make_unique<frmMain>(env());
        if (load) w->Show();
        return w.get();
    }
    template <class T = QWidget> T* get(const char* name) const {
        T* c = w->findChild<T*>(QString::fromLatin1(name));
        if (!c) qFatal("no control %s", name);
        return c;
    }
    // The window's parts, found as its named children.
    template <class T> T& part(const char* name) const { return *get<T>(name); }
    RequestQueue& requests() const { return part<RequestQueue>("requestQueue"); }
    LiveReader& live() const { return part<LiveReader>("liveReader"); }
    SearchController& search() const { return part<SearchController>("searchController"); }
    FakeTimer& timerPCComm() const { return part<FakeTimer>("timerPCComm"); }
    // The port object: there from the load to the unload.
    cComm* oComm() const { return w->findChild<cComm*>(QStringLiteral("oComm")); }
    QWidget* form() const { return get("frmMain"); }
    MonitorBox* monitor() const { return get<MonitorBox>("txtMonitor"); }
    QPushButton* button(const char* name) const { return get<QPushButton>(name); }
    QComboBox* combo(const char* name) const { return get<QComboBox>(name); }
    Indicator* ind(const char* name) const { return get<Indicator>(name); }
    void click(const char* name) { button(name)->click(); }
    // Open a port through the window's own controls.
    void open(int index, int baudIndex) {
        combo("ComboPort")->setCurrentIndex(index);
        combo("Combt")->setCurrentIndex(baudIndex);
        click("cmdOpenPort");
    }
    int openPort() const {
        for (int p = 1; p <= 100; ++p)
            if (io.isOpen(p)) return p;
        return 0;
    }
    void writeSettings(const QByteArray& raw) {
        QFile f(settingsFile());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(raw);
    }
    QString stored(const char* key) {
        QSettings s(settingsFile(), QSettings::IniFormat);
        return s.value(QStringLiteral("Config/") + QLatin1String(key)).toString();
    }
    // Runs simulated time until cond holds, or up to limitMs; true when it held.
    template <class F> bool runUntil(F cond, std::uint64_t limitMs) {
        const std::uint64_t end = clock.now() + limitMs;
        while (!cond() && clock.now() < end) clock.advance(10);
        return cond();
    }
};

inline QString indicatorValue(QWidget* c) {
    if (auto* i = qobject_cast<Indicator*>(c)) return QString::number(i->fillColor());
    if (auto* e = qobject_cast<QLineEdit*>(c)) return e->text();
    if (auto* b = qobject_cast<QComboBox*>(c)) return b->currentText();
    return QStringLiteral("?");
}
