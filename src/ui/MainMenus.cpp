/*
 * Builds the menus, keeps their texts and check marks, and turns menu choices into signals for the
 * window, except the two help entries, which show their own boxes. The constructor creates the
 * entries without text, and retranslate then fills in the texts, so the same path serves both the
 * first showing and a later change of language. State flows one way: the window hears aboutToShow
 * or a choice, acts, and hands the outcome back through setState and setLogging. Those two set
 * check marks without causing a choice signal, so no loop arises.
 */
#include "MainMenus.h"

#include "Branding.h"
#include "Language.h"
#include "MessageSink.h"
#include "UiText.h"

#include <QAction>
#include <QCoreApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

// The bar is the parent, so this object and its connections go when the bar does. The entries
// belong to their menus.
MainMenus::MainMenus(QMenuBar& bar, MessageSink* messages, QWidget* window)
    : QObject(&bar), m_messages(messages), m_window(window) {
    bar.setObjectName(QStringLiteral("menuBar"));
    m_menuFile = bar.addMenu(QString());
    m_menuFile->setObjectName(QStringLiteral("menuFile"));
    m_actConnection = m_menuFile->addAction(QString(), this, &MainMenus::connectionChosen);
    m_actConnection->setObjectName(QStringLiteral("actionConnection"));
    m_actSave = m_menuFile->addAction(QString(), this, &MainMenus::saveMonitor);
    m_actSave->setObjectName(QStringLiteral("actionSaveMonitor"));
    m_actSave->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    // Made without a slot, because a checkable entry has to pass its new state on. It is tied to
    // triggered rather than toggled, which would also fire when setLogging calls setChecked. A
    // click flips the check mark before logToggled goes out, so setLogging has to be called to put
    // it back when no log was begun.
    m_actLog = m_menuFile->addAction(QString());
    m_actLog->setObjectName(QStringLiteral("actionLogToFile"));
    m_actLog->setCheckable(true);
    connect(m_actLog, &QAction::triggered, this, &MainMenus::logToggled);
    m_actClearTimeline = m_menuFile->addAction(QString(), this, &MainMenus::clearTimelineChosen);
    m_actClearTimeline->setObjectName(QStringLiteral("actionClearTimeline"));
    m_menuFile->addSeparator();
    m_actExit = m_menuFile->addAction(QString(), this, &MainMenus::exitChosen);
    m_actExit->setObjectName(QStringLiteral("actionExit"));

    m_menuTools = bar.addMenu(QString());
    m_menuTools->setObjectName(QStringLiteral("menuTools"));
    m_actLive = m_menuTools->addAction(QString());
    m_actLive->setObjectName(QStringLiteral("actionLive"));
    m_actLive->setCheckable(true);
    m_actLive->setShortcut(QKeySequence(Qt::Key_F5));
    connect(m_actLive, &QAction::triggered, this, &MainMenus::liveToggled);
    m_actLiveInterval = m_menuTools->addAction(QString(), this, &MainMenus::liveIntervalChosen);
    m_actLiveInterval->setObjectName(QStringLiteral("actionLiveInterval"));
    m_actTimeline = m_menuTools->addAction(QString(), this, &MainMenus::timelineChosen);
    m_actTimeline->setObjectName(QStringLiteral("actionTimeline"));
    m_menuTools->addSeparator();
    m_actSearch = m_menuTools->addAction(QString(), this, &MainMenus::searchChosen);
    m_actSearch->setObjectName(QStringLiteral("actionSearch"));
    m_menuTools->addSeparator();
    m_actModuleCheck = m_menuTools->addAction(QString(), this, &MainMenus::moduleCheckChosen);
    m_actModuleCheck->setObjectName(QStringLiteral("actionModuleCheck"));
    m_actProductionLine = m_menuTools->addAction(QString(), this, &MainMenus::productionLineChosen);
    m_actProductionLine->setObjectName(QStringLiteral("actionProductionLine"));

    m_menuHelp = bar.addMenu(QString());
    m_menuHelp->setObjectName(QStringLiteral("menuHelp"));
    m_actUsage = m_menuHelp->addAction(QString(), this, &MainMenus::Usage_Click);
    m_actUsage->setObjectName(QStringLiteral("actionUsage"));
    m_actUsage->setShortcut(QKeySequence(Qt::Key_F1));
    m_actAbout = m_menuHelp->addAction(QString(), this, &MainMenus::About_Click);
    m_actAbout->setObjectName(QStringLiteral("actionAbout"));
    // 语言 / Language, between 工具 and 帮助, where the program has a language switch.
    if (Language* language = Language::of(QCoreApplication::instance())) {
        // Without a Language object on the application this menu is left out, and the bar keeps
        // its three others.
        QMenu* menu = createLanguageMenu(*language, m_window);
        menu->setObjectName(QStringLiteral("menuLanguage"));
        bar.insertMenu(m_menuHelp->menuAction(), menu);
    }
    // The language menu is not among these, so opening it asks the window for no state.
    for (QMenu* m : {m_menuFile, m_menuTools, m_menuHelp}) connect(m, &QMenu::aboutToShow, this, &MainMenus::aboutToShow);
    retranslate();
}

// Touches texts only; object names, shortcuts and check marks stay as they are. The log entry is
// the one whose text depends on state, taken from m_logging.
void MainMenus::retranslate() {
    m_menuFile->setTitle(Tq38::tr("文件(&F)"));
    m_actConnection->setText(Tq38::tr("连接设置(&C)..."));
    m_actSave->setText(Tq38::tr("保存监视记录(&S)..."));
    m_actLog->setText(m_logging ? Tq38::tr("停止记录(&R)") : Tq38::tr("记录到文件(&R)…"));
    m_actClearTimeline->setText(Tq38::tr("清除时间线(&E)"));
    m_actExit->setText(Tq38::tr("退出(&X)"));
    m_menuTools->setTitle(Tq38::tr("工具(&T)"));
    m_actLive->setText(Tq38::tr("实时读取(&L)"));
    m_actLiveInterval->setText(Tq38::tr("实时读取间隔(&I)..."));
    m_actTimeline->setText(Tq38::tr("时间线(&T)"));
    m_actSearch->setText(Tq38::tr("自动查找(&A)"));
    m_actModuleCheck->setText(Tq38::tr("模块测试(&M)..."));
    m_actProductionLine->setText(Tq38::tr("产线模式(&P)..."));
    m_menuHelp->setTitle(Tq38::tr("帮助(&H)"));
    m_actUsage->setText(Tq38::tr("使用说明(&H)"));
    m_actAbout->setText(Tq38::tr("关于(&A)"));
}

void MainMenus::setState(bool liveUsable, bool liveOn, bool searchUsable) {
    m_actLive->setEnabled(liveUsable);
    // setChecked does not emit triggered, so showing that reading runs does not ask the window to
    // start it again.
    m_actLive->setChecked(liveOn);
    m_actSearch->setEnabled(searchUsable);
}

void MainMenus::setLogging(bool on) {
    // Stored before retranslate, which picks the entry's text by it; a later change of language
    // then keeps the right one.
    m_logging = on;
    m_actLog->setChecked(on);
    retranslate();
}

void MainMenus::show(const QString& text, const QString& title) {
    // With no message sink the help entries do nothing.
    if (m_messages) m_messages->show(m_window, text, title, true);
}

void MainMenus::Usage_Click() {
    show(Tq38::tr("串口, 波特率: 选择串口和波特率; 打开 / 关闭: 打开或关闭串口。\n"
                  "自动查找: 串口关闭时, 在串口 1-16 的各个波特率上查找模块 (线上只能接一个模块)。\n"
                  "读输入1-4, 读取所有: 读取输入, IN1-IN4 显示其状态。\n"
                  "继电器1-6 打开 / 关闭 / 读取, 全开, 全关: 控制和读取继电器, RY1-RY6 显示其状态。\n"
                  "站地址: 读取或设置模块的站地址 (0-65535)。\n"
                  "设备波特率: 读取或设置模块的波特率 (不支持43000)。\n"
                  "监视框: 记录发送和接收的每一帧; CLR 清空; 右键菜单或 Ctrl+S 保存。\n"
                  "实时读取 (F5): 串口打开时连续读取输入和继电器, 只记录变化; 再按 F5 停止。"),
         Tq38::tr("使用说明"));
}

void MainMenus::About_Click() {
    // One arg call with three strings replaces the markers in a single pass, so a percent sign
    // inside the address is not taken for a marker.
    show(Tq38::tr("TQ38 调试软件 %1\nQt %2\n%3")
             .arg(QString::fromLatin1(kVersion), QString::fromLatin1(qVersion()), QString::fromUtf8(kMakerUrl)),
         Tq38::tr("关于"));
}
