#pragma once
// frmMain: the operator's window. The fixed form, port handling, the persisted
// port and rate, and the buttons' handlers over the parts the window is made
// of: the request queue (the exchange with the module), the monitor box and
// the search's front-end. Everything runs on the GUI thread.
#include "ByteArray.h"
#include "CommandSet.h"
#include "Indicator.h"
#include "PortLayer.h"
#include "PortSettings.h"
#include "QuietLine.h"
#include "Timer.h"
#include "LiveReader.h"
#include "ReplyView.h"
#include "RequestQueue.h"
#include "SearchController.h"
#include "cComm.h"

#include <QString>
#include <QMainWindow>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <string>

class MessageSink;
class MonitorBox;
class QAction;
class QMenu;
namespace Ui {
class frmMain;
}

// What the window works with; everything is borrowed and must outlive the window.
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
};

// Real port layer (kept alive for the process), system ticks and timers,
// QCoreApplication::processEvents, real message boxes.
MainWindowEnv systemMainWindowEnv();

// The window: a menu bar above the fixed form, which is its central widget.
class frmMain : public QMainWindow {
    Q_OBJECT
public:
    explicit frmMain(const MainWindowEnv& env, QWidget* parent = nullptr);
    ~frmMain() override;

    // Loads on the first call (before the window is first drawn), then shows,
    // raises and activates the window.
    void Show();
    bool isLoaded() const { return m_loaded; }

    // The monitor log: text := text + line + CR LF, caret at the end.
    void AppendMonitor(const QString& line);

    // Sends a command's HexText when the port is open (and logs it), else says so.
    // A frame that went out, in whole or in part, starts an exchange: the
    // window awaits its answer.
    void SendCommand(const std::string& text);
    // What a command button does: the request goes to the request queue, one
    // request at a time. With the port closed: the kind is set and
    // SendCommand says so.
    void Request(CommandSet::ReplyKind kind, const std::string& text);
    // Shows a reply decoded for the request it answered: the lamps and fields
    // it carries values for, and the monitor's lines.
    void ProcessReply(const RequestQueue::Request& r, const ReplyView::Result& reply);
    void SetButtonState();

    // 实时读取: starts (true) or stops live reading; starting needs the port open.
    bool setLive(bool on);
    // The interval of live reading in ms (20-5000), kept in the settings file.
    void setLiveInterval(int ms);
    int liveInterval() const;
    // Sets every menu text again (on a change of language).
    void retranslateMenus();

    // The parts the window is made of.
    QWidget* form() const { return m_form; }
    LiveReader& live() const { return *m_live; }
    // The menus, in order; a further menu goes before the help menu.
    QMenu* fileMenu() const { return m_menuFile; }
    QMenu* toolsMenu() const { return m_menuTools; }
    QMenu* helpMenu() const { return m_menuHelp; }
    RequestQueue& requests() const { return *m_requests; }
    MonitorBox* monitor() const;
    SearchController& search() const { return *m_search; }
    cComm* oComm() const { return m_oComm.get(); }
    Timer* timerPCComm() const { return m_timerPCComm.get(); }
    bool AllowMonitor() const { return m_AllowMonitor; }
    QString settingsPath() const { return m_settingsFile; }

protected:
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildLayout();
    void buildMenus();
    int menuBarHeight() const;
    void UpdateActions();
    void LiveInterval_Click();
    void Usage_Click();
    void About_Click();
    void LiveChannel(int channel, int state);
    void connectControls();
    void Form_Load();
    void Form_Unload();
    void cmdOpenPort_Click();
    void cmdClosePort_Click();
    void Command1_Click();
    void Command6_Click();
    void Command20_Click();
    void Command21_Click();
    void Command23_Click();
    void RefreshPortList();
    bool SettingsUsable();
    void SendFixed(CommandSet::Command c);
    void LogSent(const RequestQueue::Request& r, const ByteArray& frame, int written);
    void LogReceived(const ByteArray& bytes);
    void bt_Guard();
    void UpdatePortTooltip();
    void SearchFound(int port, int rate);
    void SearchFinished();
    void showMessage(const QString& text, const QString& title, bool informationIcon);

    MainWindowEnv m_env;
    QString m_settingsFile;
    bool m_loaded = false;
    bool m_unloaded = false;

    bool m_AllowMonitor = false;
    // The timers are declared first so that they outlive the objects they are lent to.
    std::unique_ptr<Timer> m_timerPCComm;
    std::unique_ptr<RequestQueue> m_requests;   // holds the reply timer (Timer1)
    std::unique_ptr<SearchController> m_search;
    std::unique_ptr<LiveReader> m_live;
    std::unique_ptr<cComm> m_oComm;
    int m_liveInterval = 0;   // 0: the default at the port's rate

    QWidget* m_form = nullptr;
    QMenu* m_menuFile = nullptr;
    QMenu* m_menuTools = nullptr;
    QMenu* m_menuHelp = nullptr;
    QAction* m_actSave = nullptr;
    QAction* m_actExit = nullptr;
    QAction* m_actLive = nullptr;
    QAction* m_actLiveInterval = nullptr;
    QAction* m_actSearch = nullptr;
    QAction* m_actUsage = nullptr;
    QAction* m_actAbout = nullptr;

    // The fixed form (frmMain.ui), and its indicators in input and relay order.
    std::unique_ptr<Ui::frmMain> ui;
    std::array<Indicator*, 4> IN{};
    std::array<Indicator*, 6> RY{};
};
