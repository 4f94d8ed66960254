// The program's own start-up, end to end: Main() with real timers, the real
// main window and the real port layer, with the module (tq38sim as COM1) and
// without any (COM1 names no device: "未发现串口!"), on an Xvfb display of the
// test's own, bare or under the window manager named by TQ38_TEST_WM (the
// offscreen platform when there is no Xvfb). The main window comes in front of
// the splash and active, the splash goes, and closing the main window ends the
// program.
#include "Main.h"
#include "XDesktop.h"
#include "frmMain.h"
#include "frmSplash.h"
#include "SimProcess.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGroupBox>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

template <class T> T* findTopLevel() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* t = qobject_cast<T*>(w)) return t;
    return nullptr;
}

// What the operator would see, sampled every few milliseconds while the program starts.
struct StartupLog {
    qint64 mainShownAt = -1;    // the main window's first appearance
    qint64 mainActiveAt = -1;   // first seen active
    qint64 boxShownAt = -1;     // "未发现串口!" seen
    qint64 boxClosedAt = -1;    // closed by the operator (the test)
    qint64 splashGoneAt = -1;
    bool mainAboveAtFirst = false;
    int samplesWithMain = 0;        // samples with both windows after the main window appeared
    int mainBelowSplash = 0;        // ... where the splash was above it
    int splashActive = 0;           // ... where the splash was the active window
    bool mainLeft = false;          // the main window was visible when the splash went
    qint64 frameClickedAt = -1;     // the operator clicks the splash's frame
    qint64 pictureClickedAt = -1;   // ... then, the splash active, its picture
    int ticksAtClick = -1, ticksAfterClick = -1;
    bool timerAfterClick = true;
    QString boxText;
    QStringList splashState, splashType, mainActions;
    QRect splashOuter;
    QSize splashSize;
    QRect mainOuter;   // the main window with its frame, when the splash has gone
    QRect area;        // the screen less panels
};

// A window is on the screen: mapped on the X display, or shown when there is none.
bool appears(const QWidget* w) {
    if (!w || !w->isVisible()) return false;
    return !XDesktop::haveDisplay() || XDesktop::viewable(w);
}

bool above(const QWidget* a, const QWidget* b) { return !XDesktop::haveDisplay() || XDesktop::stackedAbove(a, b); }

// The operator at the screen while the program starts: samples what is seen
// every 10 ms and acts on it (presses OK on the box, clicks the splash when
// told to, and closes the main window once the splash has gone).
class Operator {
public:
    Operator(StartupLog& log, bool clickFrame) : m_log(log), m_clickFrame(clickFrame) { m_clock.start(); }

    // Runs the program's event loop until the program ends (its exit code) or
    // 20 s have passed (99).
    int watchUntilExit() {
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
            if (frmMain* w = sample()) {
                poll.stop();
                w->close();   // the operator closes the main window
            }
        });
        poll.start(10);
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, qApp, [] { QCoreApplication::exit(99); });
        deadline.start(20000);
        return QCoreApplication::exec();
    }

private:
    // One sample; the main window once the splash has gone, for the operator to close.
    frmMain* sample() {
        const qint64 now = m_clock.elapsed();
        frmMain* w = findTopLevel<frmMain>();
        frmSplash* s = findTopLevel<frmSplash>();
        noteSplash(s);
        if (answerBox(now)) return nullptr;
        if (!w || !appears(w)) return nullptr;
        noteMain(w, s, now);
        if (m_clickFrame && s && appears(s) && m_log.mainActiveAt >= 0) {
            clickSplash(w, s, now);
            return nullptr;
        }
        if (s && appears(s)) {
            noteBoth(w, s, now);
            return nullptr;
        }
        if (s) return nullptr;   // going: unmapped, not yet deleted
        noteSplashGone(w, now);
        return w;
    }

    void noteSplash(frmSplash* s) {
        if (s && s->isVisible() && m_log.splashSize.isEmpty() && appears(s)) {
            m_log.splashSize = s->size();
            m_log.splashOuter = XDesktop::outerGeometry(s);
            m_log.splashState = XDesktop::atomList(s, "_NET_WM_STATE");
            m_log.splashType = XDesktop::atomList(s, "_NET_WM_WINDOW_TYPE");
        }
    }

    // True while a message box is up.
    bool answerBox(qint64 now) {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return false;
        if (m_log.boxShownAt < 0) {
            m_log.boxShownAt = now;
            m_log.boxText = box->text();
        }
        // The operator reads it and presses OK.
        if (m_log.boxClosedAt < 0 && appears(box) && box->isActiveWindow()) {
            m_log.boxClosedAt = now;
            box->button(QMessageBox::Ok)->click();
        }
        return true;
    }

    void noteMain(frmMain* w, frmSplash* s, qint64 now) {
        if (m_log.mainShownAt < 0) {
            m_log.mainShownAt = now;
            m_log.mainAboveAtFirst = !s || above(w, s);
            m_log.mainActions = XDesktop::atomList(w, "_NET_WM_ALLOWED_ACTIONS");
        }
        if (m_log.mainActiveAt < 0 && w->isActiveWindow()) m_log.mainActiveAt = now;
    }

    // The splash's frame first, then, the splash active, its picture.
    void clickSplash(frmMain* w, frmSplash* s, qint64 now) {
        if (m_log.frameClickedAt < 0) {
            // A point of the frame outside its labels, beside the main window.
            const QPoint at = s->Frame1()->mapToGlobal(QPoint(4, 50));
            if (w->frameGeometry().contains(at)) return;
            m_log.frameClickedAt = now;
            m_log.ticksAtClick = s->SplashTicks();
            XDesktop::click(at);
            return;
        }
        if (m_log.pictureClickedAt < 0 && s->isActiveWindow()) {
            m_log.timerAfterClick = s->Timer1()->isEnabled();
            m_log.ticksAfterClick = s->SplashTicks();
            m_log.pictureClickedAt = now;
            XDesktop::click(s->mapToGlobal(QPoint(4, 4)));
        }
    }

    // Both windows on the screen after the main window appeared.
    void noteBoth(frmMain* w, frmSplash* s, qint64 now) {
        ++m_log.samplesWithMain;
        if (!above(w, s) && !m_log.mainBelowSplash++) qInfo("main window below the splash at %lld ms", now);
        if (m_log.mainActiveAt >= 0 && s->isActiveWindow()) ++m_log.splashActive;
    }

    void noteSplashGone(frmMain* w, qint64 now) {
        if (m_log.splashGoneAt < 0) {
            m_log.splashGoneAt = now;
            m_log.mainLeft = w->isVisible();
        }
        // The allowed actions come once the window manager manages the window.
        if (m_log.mainActions.isEmpty()) m_log.mainActions = XDesktop::atomList(w, "_NET_WM_ALLOWED_ACTIONS");
        m_log.mainOuter = XDesktop::visibleFrame(w);
        if (w->screen()) m_log.area = w->screen()->availableGeometry();
    }

    StartupLog& m_log;
    const bool m_clickFrame;
    QElapsedTimer m_clock;
};

// How far the main window's frame is from the centre of the screen (less panels).
QPoint centreOffset(const StartupLog& log) {
    return QPoint(2 * log.mainOuter.x() + log.mainOuter.width() - 2 * log.area.x() - log.area.width(),
                  2 * log.mainOuter.y() + log.mainOuter.height() - 2 * log.area.y() - log.area.height()) /
           2;
}

// The figures of a run, for its log.
void report(const StartupLog& log, const QString& wm, bool module, bool clickFrame) {
    qInfo("%s: main window shown at %lld ms, active at %lld ms, box shown at %lld ms, closed at %lld ms, "
          "splash gone at %lld ms; %d samples with both windows, main below splash in %d, splash active in %d",
          qPrintable(wm.isEmpty() ? QStringLiteral("bare display") : wm), log.mainShownAt, log.mainActiveAt,
          log.boxShownAt, log.boxClosedAt, log.splashGoneAt, log.samplesWithMain, log.mainBelowSplash,
          log.splashActive);
    if (XDesktop::haveDisplay())
        qInfo("box text \"%s\"; splash: type %s, state %s, outer %dx%d; main window allows %s", qPrintable(log.boxText),
              qPrintable(log.splashType.join(QLatin1Char(' '))), qPrintable(log.splashState.join(QLatin1Char(' '))),
              log.splashOuter.width(), log.splashOuter.height(), qPrintable(log.mainActions.join(QLatin1Char(' '))));
    if (XDesktop::haveDisplay())
        qInfo("main window with its frame at %d,%d %dx%d on %dx%d: its centre %+d,%+d px off the screen's",
              log.mainOuter.x(), log.mainOuter.y(), log.mainOuter.width(), log.mainOuter.height(), log.area.width(),
              log.area.height(), centreOffset(log).x(), centreOffset(log).y());
    if (clickFrame)
        qInfo("frame clicked at %lld ms (tick %d), splash active with timer %s at tick %d, picture clicked at %lld "
              "ms",
              log.frameClickedAt, log.ticksAtClick, log.timerAfterClick ? "running" : "stopped", log.ticksAfterClick,
              log.pictureClickedAt);
    else if (!module) qInfo("splash gone %lld ms after the box closed", log.splashGoneAt - log.boxClosedAt);
}

// The order the operator sees: the box (without a module) before the main
// window, the splash going after the main window appeared.
void checkOrder(const StartupLog& log, bool module) {
    QVERIFY(log.mainShownAt >= 0);
    QVERIFY(log.splashGoneAt > log.mainShownAt);
    QVERIFY(log.mainLeft);
    if (module) {
        QCOMPARE(log.boxShownAt, qint64(-1));
    } else {
        QCOMPARE(log.boxText, QStringLiteral("未发现串口!"));
        QVERIFY(log.boxShownAt >= 0 && log.boxClosedAt >= log.boxShownAt);
        QVERIFY(log.mainShownAt >= log.boxClosedAt);
    }
    // The main window is in front of the splash from its first appearance,
    // and active; the splash never takes activation back.
    QVERIFY(log.mainAboveAtFirst);
    QCOMPARE(log.mainBelowSplash, 0);
    QCOMPARE(log.splashActive, 0);
    QVERIFY(log.mainActiveAt >= 0);
}

// The kinds of window the window manager was told of, and where the main
// window is (on an X display only).
void checkWindowKinds(const StartupLog& log, const QString& wm) {
    if (!XDesktop::haveDisplay()) return;
    // The splash: no frame around it; no task-bar button.
    QCOMPARE(log.splashOuter.size(), log.splashSize);
    // The main window is centred with its title bar and borders.
    QVERIFY(log.mainOuter.isValid() && log.area.isValid());
    QVERIFY2(qAbs(centreOffset(log).x()) <= 1 && qAbs(centreOffset(log).y()) <= 1,
             qPrintable(QStringLiteral("%1,%2 px off").arg(centreOffset(log).x()).arg(centreOffset(log).y())));
    if (wm.isEmpty()) return;
    // A splash or utility window is never in a task bar; other kinds ask to be left out.
    const QString type = log.splashType.value(0);
    QVERIFY(type == QLatin1String("_NET_WM_WINDOW_TYPE_SPLASH") ||
            type == QLatin1String("_NET_WM_WINDOW_TYPE_UTILITY") ||
            log.splashState.contains(QStringLiteral("_NET_WM_STATE_SKIP_TASKBAR")));
    // Of the title-bar buttons, only close.
    QVERIFY(log.mainActions.contains(QStringLiteral("_NET_WM_ACTION_CLOSE")));
    QVERIFY(!log.mainActions.contains(QStringLiteral("_NET_WM_ACTION_MAXIMIZE_HORZ")));
    QVERIFY(!log.mainActions.contains(QStringLiteral("_NET_WM_ACTION_MAXIMIZE_VERT")));
    // openbox keeps minimise for every normal window, whatever the window asks for.
    if (wm != QLatin1String("openbox")) QVERIFY(!log.mainActions.contains(QStringLiteral("_NET_WM_ACTION_MINIMIZE")));
}

}   // namespace

// The sanitizer build runs the windows offscreen, as every window test there
// (the X libraries' own allocations are not its concern).
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

class TestStartupE2e : public QObject {
    Q_OBJECT
    // COM1 is the simulator's link in this directory, there while it runs.
    // (The program reads its port table once, when its first window loads.)
    QTemporaryDir m_ports;

private slots:
    void initTestCase() {
        QVERIFY(m_ports.isValid());
        qputenv("TQ38_PORTS", m_ports.filePath(QStringLiteral("com1")).toLocal8Bit());
    }

    void startsShowsMainAndEndsWithIt_data() {
        QTest::addColumn<bool>("module");
        QTest::addColumn<bool>("clickFrame");
        QTest::newRow("no port") << false << false;
        QTest::newRow("module on COM1") << true << false;
        // Once the main window is active, the operator clicks the splash's frame:
        // the activation stops the splash's timer, and only a click on the
        // picture closes it.
        QTest::newRow("operator clicks the splash's frame") << true << true;
    }
    void startsShowsMainAndEndsWithIt() {
        QFETCH(bool, module);
        QFETCH(bool, clickFrame);
        const QString wm = qEnvironmentVariable("TQ38_TEST_WM");
        if (!wm.isEmpty()) {
            if (kSanitized) QSKIP("window managers: in the normal build (the sanitizer build runs offscreen)");
            if (!XDesktop::isInstalled(wm)) QSKIP("window manager not installed");
            QVERIFY2(XDesktop::haveDisplay(), "no Xvfb display");
            QVERIFY2(XDesktop::windowManager() == wm, "the window manager did not start");
        }
        if (module && !SimProcess::isBuilt()) QSKIP("tq38sim not built");
        if (clickFrame && wm.isEmpty()) QSKIP("a click activates a window only through a window manager");

        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        SimProcess sim;
        const QString link = m_ports.filePath(QStringLiteral("com1"));
        QVERIFY(!QFileInfo::exists(link));
        if (module) {
            QVERIFY(sim.start({QStringLiteral("--link"), link, QStringLiteral("--quiet")}));
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(link).isSymLink(), 10000);
        }
        qputenv("XDG_CONFIG_HOME", tmp.path().toLocal8Bit());

        StartupLog log;
        Operator op(log, clickFrame);
        Main();
        QVERIFY(findTopLevel<frmSplash>());
        const int rc = op.watchUntilExit();

        report(log, wm, module, clickFrame);
        delete findTopLevel<frmSplash>();   // left by a failed run
        delete findTopLevel<frmMain>();
        QCOMPARE(rc, 0);

        checkOrder(log, module);
        if (QTest::currentTestFailed()) return;
        if (clickFrame) {
            if (log.frameClickedAt < 0 || log.ticksAtClick >= 20) QSKIP("the 20th tick came before the click");
            QVERIFY(log.ticksAtClick >= 15);
            QVERIFY(log.pictureClickedAt > log.frameClickedAt);
            QVERIFY(!log.timerAfterClick);
            QVERIFY(log.ticksAfterClick < 20);
        }
        // The windows were deleted as the application quit.
        QVERIFY(!findTopLevel<frmMain>());
        QVERIFY(!findTopLevel<frmSplash>());

        checkWindowKinds(log, wm);
        if (QTest::currentTestFailed()) return;
        if (module) QVERIFY(sim.stop(5000));
    }
};

// The window manager named by TQ38_TEST_WM (none when empty) runs on a display
// of the test's own, started before the application connects to it.
int main(int argc, char** argv) {
    const QString wm = qEnvironmentVariable("TQ38_TEST_WM");
    if (!kSanitized && XDesktop::isInstalled(wm.isEmpty() ? QStringLiteral("Xvfb") : wm)) XDesktop::start(wm);
    int rc;
    {
        QApplication app(argc, argv);
        TestStartupE2e t;
        rc = QTest::qExec(&t, argc, argv);
    }
    if (!XDesktop::stop()) {
        qWarning("the window manager did not end on SIGTERM");
        rc = rc ? rc : 1;
    }
    return rc;
}

#include "tst_startup_e2e.moc"
