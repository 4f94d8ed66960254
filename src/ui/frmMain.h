#pragma once
// frmMain: the operator's window. The fixed form, the port's lifecycle, the
// persisted port and rate, and the buttons' handlers over the parts the window
// is made of: the port picker, the menus, the request queue (the exchange
// with the module), live reading, the monitor box, the search's front-end and
// the connections.
// Everything runs on the GUI thread.
#include "ByteArray.h"
#include "CommandSet.h"
#include "Indicator.h"
#include "PortLayer.h"
#include "PortSettings.h"
#include "QuietLine.h"
#include "Timer.h"
#include "LiveReader.h"
#include "RecordKeeper.h"
#include "MainWindowEnv.h"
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

class ConnectionController;
class MainMenus;
class MessageSink;
class ModuleView;
class PortPicker;
class Reconnector;
class StatusLine;
namespace Ui {
class frmMain;
}

// The window: a menu bar above the fixed form, which is its central widget,
// and a status line below it.
// It builds its parts and wires them to the form; its handlers call into
// them. The parts are its children, named: "timerPCComm", "oComm" (from the
// load to the unload), "requestQueue", "liveReader", "searchController",
// "portPicker", "menus", "reconnector", "connectionController" and the status
// line below the form, "statusLine".
class frmMain : public QMainWindow {
    Q_OBJECT
public:
    explicit frmMain(const MainWindowEnv& env, QWidget* parent = nullptr);
    ~frmMain() override;

    // Loads on the first call (before the window is first drawn), then shows,
    // raises and activates the window.
    void Show();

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

protected:
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    void buildLayout();
    void connectControls();
    int menuBarHeight() const;
    void UpdateActions();
    void Form_Load();
    void Form_Unload();
    bool SettingsUsable();
    void RefreshPortList();
    void cmdOpenPort_Click();
    void cmdClosePort_Click();
    // The production line takes the port: closes the window's own when it is open.
    void releasePortForLine();
    void Command1_Click();
    void Command6_Click();
    void Command20_Click();
    void Command21_Click();
    void Command23_Click();
    void SendFixed(CommandSet::Command c);
    void LogSent(const RequestQueue::Request& r, const ByteArray& frame, int written);
    void LogReceived(const ByteArray& bytes);
    void SearchFound(int port, int rate);
    void SearchFinished();
    void showMessage(const QString& text, const QString& title, bool informationIcon);
    // Live reading (实时读取): on or off and its interval.
    bool setLive(bool on);
    void setLiveInterval(int ms);
    // 记录到文件… / 停止记录.
    void setLogging(bool on);
    void LiveInterval_Click();
    // The device went while live reading ran: the port is closed and
    // re-opened once a second until the device is back.
    void DeviceLost(int error);
    void Reopen(std::function<void(bool open)> done);
    QString OpenedName() const;
    void Reconnected(qint64 gapMs);
    void UpdateStatus();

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
    std::unique_ptr<RecordKeeper> m_record;   // borrows m_live: goes first
    int m_liveInterval = 0;   // 0: the default at the port's rate

    // The fixed form (frmMain.ui) and what it shows of the module.
    QWidget* m_form = nullptr;
    std::unique_ptr<Ui::frmMain> ui;
    std::unique_ptr<ModuleView> m_module;
    PortPicker* m_ports = nullptr;
    MainMenus* m_menus = nullptr;
    StatusLine* m_status = nullptr;
    Reconnector* m_reconnect = nullptr;
    // The connections (文件 → 连接设置…), the station and the port object's layer.
    ConnectionController* m_connection = nullptr;
    // What the operator opened last: re-opened after the device went.
    int m_openedPort = 0;
    int m_openedRate = 0;
};
