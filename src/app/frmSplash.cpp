#include "frmSplash.h"

#include "Branding.h"
#include "Main.h"
#include "UiText.h"
#include "WindowFont.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QWindow>

frmSplash::frmSplash(TimerFactory& timers, std::function<void()> showMain, ShellOpener opener, QWidget* parent)
    // A splash window: no frame, no task-bar button, and window managers stack
    // it among the program's normal windows, so the main window comes in front.
    // (A tool window would be kept above them.)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint), m_showMain(std::move(showMain)),
      m_opener(opener ? std::move(opener) : ShellOpener(ShellOpen)) {
    initAppResources();
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Form1"));
    setFixedSize(801, 712);
    m_picture.load(QStringLiteral(":/tq38/splash.jpg"));

    m_Frame1 = new QGroupBox(Tq38::tr("版权信息"), this);
    m_Frame1->setGeometry(8, 642, 788, 67);
    // Moves over the frame itself (outside its labels) reach the filter; presses
    // on the frame stop there instead of reaching the window (the picture).
    m_Frame1->setMouseTracking(true);
    m_Frame1->setAttribute(Qt::WA_NoMousePropagation);
    m_Frame1->installEventFilter(this);

    m_Label1 = new QLabel(m_Frame1);
    m_Label1->setGeometry(9, 18, 484, 19);
    m_Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_Label1->setAttribute(Qt::WA_NoMousePropagation);

    m_labURL = new QLabel(QString::fromUtf8(kMakerUrl), m_Frame1);
    m_labURL->setGeometry(346, 36, 144, 12);
    m_labURL->setAlignment(Qt::AlignRight | Qt::AlignTop);
    m_labURL->setMouseTracking(true);
    m_labURL->setAttribute(Qt::WA_NoMousePropagation);
    m_labURL->installEventFilter(this);

    m_Timer1 = timers.createTimer(this);
    m_Timer1->setInterval(100);
    m_Timer1->setEnabled(false);
    connect(m_Timer1.get(), &Timer::tick, this, &frmSplash::Timer1_Timer);
    // The main window (a window of the program other than the splash and its
    // modal boxes) has become active after the 15th tick.
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* w) {
        if (m_awaitingMain && w && w != windowHandle() && w->modality() == Qt::NonModal) m_awaitingMain = false;
    });

    Form_Load();
}

frmSplash::~frmSplash() = default;

// The texts and their faces, which follow the language.
void frmSplash::Form_Load() {
    m_Label1->setFont(windowFont(9));
    m_labURL->setFont(windowFont(9));
    m_labURL->resize(m_labURL->sizeHint());   // sized to fit its text, left edge kept
    m_Label1->setText(Tq38::tr("TQ38开关量模块调试软件 Varnholt") + QStringLiteral(" ") +
                      QString::fromUtf8(kVersion));
}

// Each time the splash becomes the active window: the timer runs only while
// SplashRunning (before the 15th tick). From the 15th tick until the main
// window has become active, the splash is activated only by the window
// manager, which hands activation back to it when the load's box
// ("未发现串口!") closes; that activation leaves the timer alone, so the 20th
// tick still closes the splash. Once the main window has been active, an
// activation of the splash is the operator's (a click on it) and stops the timer.
void frmSplash::Form_Activate() {
    if (m_awaitingMain) return;
    m_Timer1->setEnabled(SplashRunning);
}

// Another language: the text lines follow it; the picture stays.
void frmSplash::changeEvent(QEvent* e) {
    if (e->type() == QEvent::LanguageChange && m_Frame1) {
        m_Frame1->setTitle(Tq38::tr("版权信息"));
        Form_Load();
    }
    QWidget::changeEvent(e);
}

void frmSplash::Timer1_Timer() {
    ++m_SplashTicks;
    if (m_SplashTicks == 15) {
        SplashRunning = false;
        m_awaitingMain = true;
        // The main window's load runs inside this tick and may wait in a modal
        // box ("未发现串口!"). The timer is stopped meanwhile, so ticks 16 to 20
        // come after the load; it is then enabled again, so an activation of the
        // splash while the box closes cannot cancel the 20th tick.
        m_Timer1->setEnabled(false);
        m_inShowMain = true;
        QPointer<frmSplash> self(this);
        if (m_showMain) m_showMain();
        if (!self) return;
        m_inShowMain = false;
        if (m_unloadPending) {
            m_unloadPending = false;
            Unload();
            return;
        }
        m_Timer1->setEnabled(true);
    } else if (m_SplashTicks == 20) {
        m_Timer1->setEnabled(false);
        m_SplashTicks = 0;
        Unload();
    }
}

void frmSplash::Unload() {
    m_Timer1->setEnabled(false);
    if (m_inShowMain) {
        m_unloadPending = true;
        return;
    }
    close();
}

void frmSplash::Form_Click() {
    m_Timer1->setEnabled(false);
    Unload();
}

void frmSplash::labURL_Click() {
    m_opener(m_labURL->text(), QString(), 4);   // 4: shown without activation
}

void frmSplash::setUrlColor(const QColor& c) {
    QPalette pal = m_labURL->palette();
    pal.setColor(QPalette::WindowText, c);
    m_labURL->setPalette(pal);
}

bool frmSplash::event(QEvent* e) {
    if (e->type() == QEvent::WindowActivate) Form_Activate();
    return QWidget::event(e);
}

void frmSplash::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawPixmap(0, 0, m_picture);   // natural size, top-left
}

void frmSplash::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) {
        e->accept();
        Form_Click();
        return;
    }
    QWidget::mousePressEvent(e);
}

void frmSplash::closeEvent(QCloseEvent* e) {
    if (m_inShowMain) {
        // Deleting the window under the running 15th tick is not safe: unload after it.
        m_Timer1->setEnabled(false);
        m_unloadPending = true;
        e->ignore();
        return;
    }
    m_Timer1->setEnabled(false);
    e->accept();
}

bool frmSplash::eventFilter(QObject* watched, QEvent* e) {
    if (watched == m_labURL) {
        switch (e->type()) {
        case QEvent::MouseMove:
            setUrlColor(QColor(0x00, 0x00, 0xFF));   // 0xFF0000 as 0x00BBGGRR
            return false;
        case QEvent::MouseButtonPress:
            if (static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
                m_urlPressed = true;
                e->accept();
                return true;
            }
            break;
        case QEvent::MouseButtonRelease: {
            auto* me = static_cast<QMouseEvent*>(e);
            if (me->button() == Qt::LeftButton && m_urlPressed) {
                m_urlPressed = false;
                if (m_labURL->rect().contains(me->position().toPoint())) labURL_Click();
                e->accept();
                return true;
            }
            break;
        }
        default: break;
        }
    } else if (watched == m_Frame1 && e->type() == QEvent::MouseMove) {
        setUrlColor(QColor(0, 0, 0));
        return false;
    }
    return QWidget::eventFilter(watched, e);
}
