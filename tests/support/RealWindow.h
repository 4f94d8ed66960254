#pragma once
// The main window in real time on the system's port layer, its boxes recorded
// and its settings in a file of the test's: the rig of the end-to-end window
// tests. The ports are those TQ38_PORTS names when it is built.
#include "PortLayer.h"
#include "RecordingSink.h"
#include "MonitorBox.h"
#include "frmMain.h"

#include <QComboBox>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>

class RealWindow {
public:
    explicit RealWindow(const QString& settingsFile);
    // Closes the window if it is still there.
    ~RealWindow();
    RealWindow(const RealWindow&) = delete;
    RealWindow& operator=(const RealWindow&) = delete;

    // A control by its name, nullptr when there is none.
    template <class T = QWidget> T* get(const char* name) const { return w->findChild<T*>(QString::fromLatin1(name)); }
    QPushButton* button(const char* name) const { return get<QPushButton>(name); }
    QComboBox* combo(const char* name) const { return get<QComboBox>(name); }
    int ind(const char* name) const;
    MonitorBox* monitorBox() const { return get<MonitorBox>("txtMonitor"); }
    QString monitor() const { return monitorBox()->text(); }
    // The window's parts, found as its named children; the port object is
    // there from the load to the unload.
    RequestQueue& requests() const { return *get<RequestQueue>("requestQueue"); }
    SearchController& search() const { return *get<SearchController>("searchController"); }
    LiveReader& live() const { return *get<LiveReader>("liveReader"); }
    cComm* oComm() const { return get<cComm>("oComm"); }
    // Whether the port is open, as the port controls show it.
    bool portOpen() const { return button("cmdClosePort")->isEnabled(); }
    // How many replies the monitor holds ("接收: " lines).
    int received() const;
    // Selects port (e.g. "COM1") and rate in the port controls.
    void select(const QString& port, int rate) const;
    // Selects port and rate and presses 打开; true when the port is open.
    bool open(const QString& port, int rate) const;

    std::unique_ptr<PortLayer> io = createSystemPortLayer();
    RecordingSink sink;
    MainWindowEnv env = systemMainWindowEnv();
    std::unique_ptr<frmMain> w;
};

// While the window re-opens a device gone, every lamp must show its unread
// grey: sampled every few ms from construction on, the lamps found showing a
// state meanwhile are listed in stale.
class StaleLampSampler {
public:
    explicit StaleLampSampler(const RealWindow& r);
    QStringList stale;

private:
    QTimer m_timer;
};
