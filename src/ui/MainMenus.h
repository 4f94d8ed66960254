#pragma once
// The window's menu bar: 文件, 工具, 语言 / Language (where the program has a
// language switch), 帮助. Its entries, their texts in the current language,
// their shortcuts and when they are usable; the help entries show their boxes
// themselves, the others ask the window through signals.
#include <QObject>

class MessageSink;
class QAction;
class QMenu;
class QMenuBar;
class QWidget;

class MainMenus : public QObject {
    Q_OBJECT
public:
    // Fills bar; the help boxes go through messages (may be null) over window.
    MainMenus(QMenuBar& bar, MessageSink* messages, QWidget* window);

    // Sets every text again (on a change of language).
    void retranslate();
    // 实时读取 usable and checked; 自动查找 usable (as its button is).
    void setState(bool liveUsable, bool liveOn, bool searchUsable);
    // 记录到文件… checked, and named 停止记录, while a log is written.
    void setLogging(bool on);
    // A further menu goes before this one.
    QMenu* helpMenu() const { return m_menuHelp; }

signals:
    // 文件 → 连接设置…
    void connectionChosen();
    void saveMonitor();
    void exitChosen();
    void liveToggled(bool on);
    void liveIntervalChosen();
    void searchChosen();
    // 记录到文件… (on) or 停止记录 (off).
    void logToggled(bool on);
    void clearTimelineChosen();
    void timelineChosen();
    void moduleCheckChosen();
    void productionLineChosen();
    // A menu is about to open: the window gives its entries their state.
    void aboutToShow();

private:
    void Usage_Click();
    void About_Click();
    void show(const QString& text, const QString& title);

    MessageSink* m_messages;
    QWidget* m_window;
    QMenu* m_menuFile = nullptr;
    QMenu* m_menuTools = nullptr;
    QMenu* m_menuHelp = nullptr;
    QAction* m_actConnection = nullptr;
    QAction* m_actSave = nullptr;
    QAction* m_actExit = nullptr;
    QAction* m_actLog = nullptr;
    QAction* m_actClearTimeline = nullptr;
    QAction* m_actTimeline = nullptr;
    bool m_logging = false;
    QAction* m_actLive = nullptr;
    QAction* m_actLiveInterval = nullptr;
    QAction* m_actSearch = nullptr;
    QAction* m_actModuleCheck = nullptr;
    QAction* m_actProductionLine = nullptr;
    QAction* m_actUsage = nullptr;
    QAction* m_actAbout = nullptr;
};
