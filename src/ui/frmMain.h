#pragma once
// frmMain: the operator's window. Port handling, persisted port and rate,
// the command path to the module, the monitor log and the automatic search.
// Everything runs on the GUI thread.
#include "ByteArray.h"
#include "CommandSet.h"
#include "Indicator.h"
#include "PortLayer.h"
#include "PortSettings.h"
#include "QuietLine.h"
#include "Timer.h"
#include "cAutoComm.h"
#include "cComm.h"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <string>

class MessageSink;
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

class frmMain : public QWidget {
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
    // The monitor's text with line breaks as CR LF.
    QString monitorText() const;
    // Writes monitorText() to the file, UTF-8; on failure says so in a box
    // and leaves the file as it was. True when written.
    bool SaveMonitor(const QString& path);
    // The monitor's context menu: the box's own entries, then "保存...". The
    // caller owns it.
    QMenu* createMonitorMenu(const QPoint& pos);

    // Sends a command's HexText when the port is open (and logs it), else says so.
    // A frame that went out, in whole or in part, starts an exchange: the
    // window awaits its answer.
    void SendCommand(const std::string& text);
    // What a command button does: one request at a time. While an answer is
    // awaited (or a reply is being collected) the request waits its turn in a
    // queue and goes out, with its reply kind, when the line is free. After an
    // exchange that ended without its answer, the next request first waits
    // until the line has been quiet for AnswerWaitMs() (at most kQuietBound
    // times that); what arrives meanwhile is logged as received and dropped.
    // With the port closed: the kind is set and SendCommand says so.
    void Request(CommandSet::ReplyKind kind, const std::string& text);
    // How long an answer is awaited after a request: the wire time of the
    // request and an answer at the port's rate, plus kAnswerAllowanceMs.
    int AnswerWaitMs() const;
    static constexpr int kAnswerAllowanceMs = 500;
    static constexpr int kQuietBound = QuietLine::kBound;
    void ProcessReply();
    void SetButtonState();

    // Inspection.
    CommandSet::ReplyKind PendingKind() const { return m_PendingKind; }
    cComm* oComm() const { return m_oComm.get(); }
    cAutoComm* oAC() const { return m_oAC.data(); }
    Timer* Timer1() const { return m_Timer1.get(); }
    Timer* timerPCComm() const { return m_timerPCComm.get(); }
    bool AllowMonitor() const { return m_AllowMonitor; }
    const ByteArray& LastReply() const { return m_LastReply; }
    QString settingsPath() const { return m_settingsFile; }
    bool awaitingAnswer() const { return m_awaiting; }
    std::size_t queuedRequests() const { return m_queue.size(); }

protected:
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildLayout();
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
    void SaveMonitor_Click();
    void RefreshPortList();
    bool SettingsUsable();
    void SendFixed(CommandSet::Command c);
    void oComm_OnComm();
    void Timer1_Tick();
    void LineTimer_Tick();
    void SendNextRequest();
    void EndExchange(bool answered);
    bool Quieting() const;
    void DropReceived();
    void ResetLine();
    void LogReceived(const ByteArray& bytes);
    void UpdateLineTimer();
    void bt_Guard();
    void ReleaseAC();
    void UpdatePortTooltip();
    void oAC_StartDetect(int CurCommPort, int CurBaudrate);
    void oAC_EndDetect(int CurCommPort, int CurBaudrate, bool isOK);
    void oAC_RecvData(cAutoComm* ac, const ByteArray& probe, ByteArray& outData, bool& isContinue);
    void oAC_AllOK();
    void showMessage(const QString& text, const QString& title, bool informationIcon);

    MainWindowEnv m_env;
    QString m_settingsFile;
    bool m_loaded = false;
    bool m_unloaded = false;

    bool m_AllowMonitor = false;
    CommandSet::ReplyKind m_PendingKind = CommandSet::LogOnly;
    ByteArray m_LastReply;
    ByteArray m_LastSent;   // the frame written last by the command path
    // The exchange with the module: a request awaiting its answer, requests
    // waiting to go out, and whether the last exchange ended without its
    // answer (the line is then suspect until it has been quiet).
    struct QueuedRequest {
        CommandSet::ReplyKind kind;
        std::string text;
    };
    std::deque<QueuedRequest> m_queue;
    bool m_awaiting = false;
    std::uint32_t m_awaitSince = 0;
    bool m_suspect = false;
    std::uint32_t m_suspectSince = 0;
    bool m_quieting = false;
    std::uint32_t m_quietSince = 0;
    // The timers are declared first so that they outlive the objects they are lent to.
    std::unique_ptr<Timer> m_timerPCComm;
    std::unique_ptr<Timer> m_Timer1;
    std::unique_ptr<Timer> m_lineTimer;   // paces the exchange while one is under way
    std::unique_ptr<cComm> m_oComm;
    QPointer<cAutoComm> m_oAC;

    // The fixed form (frmMain.ui), and its indicators in input and relay order.
    std::unique_ptr<Ui::frmMain> ui;
    std::array<Indicator*, 4> IN{};
    std::array<Indicator*, 6> RY{};
};
