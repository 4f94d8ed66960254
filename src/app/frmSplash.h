#pragma once
// frmSplash: the borderless start-up window. It shows the picture, the product
// line and the maker's web address; its 100 ms timer shows the main window at the
// 15th tick and closes the splash at the 20th.
#include "ModOpenFile.h"
#include "Timer.h"

#include <QPixmap>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>

class QGroupBox;
class QLabel;

class frmSplash : public QWidget {
    Q_OBJECT
public:
    // timers: makes Timer1 (must outlive the window). showMain: loads (first
    // time) and shows the main window. opener: opens the web address; defaults
    // to ShellOpen. The window deletes itself when it is unloaded.
    frmSplash(TimerFactory& timers, std::function<void()> showMain, ShellOpener opener = ShellOpen,
              QWidget* parent = nullptr);
    ~frmSplash() override;

    // Inspection.
    Timer* Timer1() const { return m_Timer1.get(); }
    std::int32_t SplashTicks() const { return m_SplashTicks; }
    QLabel* Label1() const { return m_Label1; }
    QLabel* labURL() const { return m_labURL; }
    QGroupBox* Frame1() const { return m_Frame1; }
    const QPixmap& picture() const { return m_picture; }

    // Disables Timer1, then closes and deletes the window.
    void Unload();

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    void Form_Load();
    void Form_Activate();
    void Form_Click();
    void Timer1_Timer();
    void labURL_Click();
    void setUrlColor(const QColor& c);

    std::function<void()> m_showMain;
    ShellOpener m_opener;
    std::unique_ptr<Timer> m_Timer1;
    std::int32_t m_SplashTicks = 0;
    // While the 15th tick shows the main window (its load may run a modal box),
    // an unload is held back until that tick has finished.
    bool m_inShowMain = false;
    bool m_unloadPending = false;
    // From the 15th tick until the main window has become active.
    bool m_awaitingMain = false;
    bool m_urlPressed = false;

    QPixmap m_picture;
    QGroupBox* m_Frame1 = nullptr;
    QLabel* m_Label1 = nullptr;
    QLabel* m_labURL = nullptr;
};
