// The start-up sequence and the splash window, on simulated time.
#include "Branding.h"
#include "FakeClock.h"
#include "Language.h"
#include "Main.h"
#include "frmSplash.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <memory>
#include <vector>

namespace {

// One call of the opener that env() hands to the splash, kept so that a test can compare what the
// program was asked to open without opening it.
struct OpenCall {
    QString target;
    QString directory;
    int showCommand;
};

// Delivers a move with no button held straight to w, wherever the real pointer is. pos is in w's
// own coordinates, and the global position is derived from it.
void sendMove(QWidget* w, QPoint pos) {
    QMouseEvent ev(QEvent::MouseMove, QPointF(pos), QPointF(w->mapToGlobal(pos)), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
    QApplication::sendEvent(w, &ev);
}

// Delivers only the activation event; Qt's active window does not change by it. Tests that need a
// window to be truly active wait with qWaitForWindowActive instead.
void activate(QWidget* w) {
    QEvent ev(QEvent::WindowActivate);
    QApplication::sendEvent(w, &ev);
}

// An object released with deleteLater goes only when its posted event is handled. Outside exec()
// the tests run no event loop between steps, so they push these deletions through here.
void runDeferredDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// Counts the requests to end the application that Qt posts when its last window closes.
class QuitWatcher : public QObject {
public:
    int quits = 0;
    bool eventFilter(QObject* o, QEvent* e) override {
        // Quit is posted to the application object, so events for other objects are left out of
        // the count.
        if (o == qApp && e->type() == QEvent::Quit) ++quits;
        // Never swallows the event: the Quit must still reach the application, or exec() would not
        // return.
        return false;
    }
};

const QColor kBlue(0, 0, 0xFF);
const QColor kBlack(0, 0, 0);

}   // namespace

// Each test builds the start-up with env() and moves the simulated clock by hand, so tick counts
// are exact. A tick is 100 ms: the 15th, at 1500 ms, shows the main window, and the 20th, at 2000
// ms, closes the splash. Real time matters only where a test waits for a window to become active
// or runs exec().
class TestSplash : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<FakeClock> clock;
    // Calls of showMain; it must stay at 1 however long the clock runs on after the 15th tick.
    int shown = 0;
    std::function<void()> duringLoad;      // runs inside showMain, before the main window shows
    std::unique_ptr<QWidget> mainWindow;   // stands in for frmMain
    std::vector<OpenCall> opened;
    // Turns null by itself when the splash is deleted, which is how the tests see that it has
    // gone.
    QPointer<frmSplash> splash;

    // The functions capture this and the timers come from clock, so the test object and the clock
    // must outlive the splash made from this environment.
    StartupEnv env() {
        StartupEnv e;
        e.timers = clock.get();
        e.showMain = [this] {
            ++shown;
            if (duringLoad) duringLoad();
            if (!mainWindow) mainWindow = std::make_unique<QWidget>();
            mainWindow->show();
        };
        e.opener = [this](const QString& t, const QString& d, int c) { opened.push_back({t, d, c}); };
        return e;
    }

    // Main, then the activation that follows the show.
    void start() {
        splash = Main(env());
        QVERIFY(splash);
        activate(splash);
        // The timer is off until the window is first activated, so without the activation above no
        // tick would ever run.
        QVERIFY(splash->Timer1()->isEnabled());
    }

    // The default point lies inside the 800 x 641 picture, clear of the frame, which begins at y =
    // 642.
    void clickPicture(QPoint pos = QPoint(400, 300)) { QTest::mouseClick(splash, Qt::LeftButton, Qt::NoModifier, pos); }

    // Carries out pending deletions first, so a splash that is closed but still waiting for its
    // deletion counts as gone. A test that must see the object survive looks at the pointer as
    // well.
    bool splashGone() {
        runDeferredDeletes();
        return splash.isNull();
    }

private slots:
    void init() {
        clock = std::make_unique<FakeClock>();
        shown = 0;
        // The function may hold references to locals of a test that has ended, so it is dropped
        // before the next one starts.
        duringLoad = nullptr;
        opened.clear();
        // A global flag, left raised by a test whose splash closes before the 15th tick; the next
        // test needs it down at the start.
        SplashRunning = false;
        QGuiApplication::setQuitOnLastWindowClosed(true);
    }
    void cleanup() {
        // Does nothing when the splash has already gone. The splash uses timers from the clock, so
        // it is deleted first and the clock last.
        delete splash.data();
        mainWindow.reset();
        runDeferredDeletes();
        clock.reset();
    }

    void mainRaisesFlagAndShowsSplashCentred() {
        QVERIFY(!SplashRunning);
        splash = Main(env());
        QVERIFY(SplashRunning);
        QVERIFY(splash->isVisible());
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        // Halving an odd width or height rounds, so the centres may differ by one pixel.
        QVERIFY(qAbs(splash->frameGeometry().center().x() - area.center().x()) <= 1);
        QVERIFY(qAbs(splash->frameGeometry().center().y() - area.center().y()) <= 1);
        // The real activation that follows the show enables the timer.
        QVERIFY(QTest::qWaitForWindowActive(splash));
        QVERIFY(splash->Timer1()->isEnabled());
        QCOMPARE(shown, 0);
    }

    // The text lines follow the language at once; the picture stays.
    void textsFollowTheLanguage() {
        frmSplash s(
            *clock, [] {}, [](const QString&, const QString&, int) {});
        Language lang(QString{});
        // Taken before the first switch of language, to be compared with the picture after it.
        const QImage picture = s.picture().toImage();
        QVERIFY(lang.apply(Language::English));
        QCOMPARE(s.Frame1()->title(), QStringLiteral("Copyright"));
        QCOMPARE(s.Label1()->text(), QStringLiteral("TQ38 digital I/O module test tool Varnholt V1.0"));
        QCOMPARE(s.picture().toImage(), picture);
        // Nothing is cut: the line fits its label.
        QVERIFY(QFontMetrics(s.Label1()->font()).horizontalAdvance(s.Label1()->text()) <= s.Label1()->width());
        // Ends on Chinese, the language that layoutAndTexts, the next test to run, expects.
        QVERIFY(lang.apply(Language::Chinese));
        QCOMPARE(s.Frame1()->title(), QStringLiteral("版权信息"));
        QCOMPARE(s.Label1()->text(), QStringLiteral("TQ38开关量模块调试软件 Varnholt V1.0"));
    }

    void layoutAndTexts() {
        frmSplash s(
            *clock, [] {}, [](const QString&, const QString&, int) {});
        QCOMPARE(s.windowTitle(), QStringLiteral("Form1"));
        QCOMPARE(s.size(), QSize(801, 712));
        QVERIFY(s.windowFlags() & Qt::FramelessWindowHint);
        QCOMPARE(s.windowType(), Qt::SplashScreen);   // no task-bar button; stacked with normal windows
        QCOMPARE(s.picture().size(), QSize(800, 641));
        QCOMPARE(s.Timer1()->interval(), 100);
        QVERIFY(!s.Timer1()->isEnabled());

        QCOMPARE(s.Frame1()->title(), QStringLiteral("版权信息"));
        // The frame starts just below the 641 rows of the picture and ends at 642 + 67 = 709,
        // inside the window's height of 712.
        QCOMPARE(s.Frame1()->geometry(), QRect(8, 642, 788, 67));
        QCOMPARE(s.Label1()->parentWidget(), s.Frame1());
        QCOMPARE(s.Label1()->geometry(), QRect(9, 18, 484, 19));
        QCOMPARE(s.Label1()->text(), QStringLiteral("TQ38开关量模块调试软件 Varnholt V1.0"));
        QCOMPARE(s.Label1()->font().pointSizeF(), 9.0);
        QCOMPARE(s.Label1()->font().families().value(0), QStringLiteral("SimSun"));
        QVERIFY(s.Label1()->font().families().contains(QStringLiteral("AR PL UMing CN")));

        QLabel* url = s.labURL();
        QCOMPARE(url->parentWidget(), s.Frame1());
        QCOMPARE(url->text(), QString::fromUtf8(kMakerUrl));
        QVERIFY(QUrl(url->text()).isValid());
        QCOMPARE(QUrl(url->text()).scheme(), QStringLiteral("http"));
        QCOMPARE(url->pos(), QPoint(346, 36));
        QCOMPARE(url->size(), url->sizeHint());   // fitted to its text
        QVERIFY(url->fontMetrics().horizontalAdvance(url->text()) <= url->width());
        QVERIFY(url->alignment() & Qt::AlignRight);
        QCOMPARE(url->font().pointSizeF(), 9.0);
        // The label is sized by its text, so its right edge depends on the font: starting at x =
        // 346 in a frame 788 wide, it has room for 442 pixels.
        QVERIFY(QRect(QPoint(0, 0), s.Frame1()->size()).contains(url->geometry()));
        QCOMPARE(url->palette().color(QPalette::WindowText), QApplication::palette(url).color(QPalette::WindowText));
    }

    void pictureDrawnAtTopLeft() {
        frmSplash s(
            *clock, [] {}, [](const QString&, const QString&, int) {});
        const QImage shot = s.grab().toImage();
        const QImage pic = s.picture().toImage();
        // (799, 640) is the last pixel of the picture, so a scaled or shifted drawing is likely to
        // show up there even if the other points match.
        for (QPoint p : {QPoint(0, 0), QPoint(400, 300), QPoint(799, 640), QPoint(20, 600)})
            QCOMPARE(shot.pixelColor(p), pic.pixelColor(p));
    }

    void sequenceShowsMainAt15AndClosesAt20() {
        start();
        // One millisecond short of the 15th tick: 1499 ms hold 14 full intervals of 100 ms. The
        // next millisecond completes the 15th.
        clock->advance(1499);
        QCOMPARE(splash->SplashTicks(), 14);
        QCOMPARE(shown, 0);
        QVERIFY(SplashRunning);
        clock->advance(1);
        QCOMPARE(splash->SplashTicks(), 15);
        QCOMPARE(shown, 1);
        QVERIFY(!SplashRunning);
        QVERIFY(mainWindow->isVisible());
        // 1500 + 499 = 1999 ms, so 19 ticks have run and the splash is still up.
        clock->advance(499);
        QCOMPARE(splash->SplashTicks(), 19);
        QVERIFY(splash->isVisible());
        clock->advance(1);
        // The closing tick sets the counter back to 0, so 20 is never seen from outside.
        QCOMPARE(splash->SplashTicks(), 0);
        QVERIFY(!splash->Timer1()->isEnabled());
        QVERIFY(!splash->isVisible());
        QVERIFY(splashGone());
        clock->advance(5000);
        QCOMPARE(shown, 1);
        QVERIFY(mainWindow->isVisible());
    }

    void earlyClickClosesWithoutMain_data() {
        QTest::addColumn<int>("ms");
        QTest::newRow("at once") << 0;
        // The rows cover a click before any tick, one midway, and one after tick 14, the last that
        // leaves the main window unopened.
        QTest::newRow("tick 7") << 700;
        QTest::newRow("tick 14") << 1400;
    }
    void earlyClickClosesWithoutMain() {
        QFETCH(int, ms);
        start();
        clock->advance(ms);
        // Click from inside the event loop: the application ends when no window is left.
        QTimer::singleShot(0, this, [this] { clickPicture(); });
        QTimer deadline;
        deadline.setSingleShot(true);
        // A guard in real time, independent of the simulated clock: if closing the splash does not
        // end the program, exec() returns 99 instead of hanging.
        connect(&deadline, &QTimer::timeout, qApp, [] { QCoreApplication::exit(99); });
        deadline.start(10000);
        QCOMPARE(QCoreApplication::exec(), 0);
        QVERIFY(splashGone());
        clock->advance(5000);
        QCOMPARE(shown, 0);
        // Still raised, because the 15th tick, which lowers it, never came.
        QVERIFY(SplashRunning);
    }

    // Inside the load a message box opens and closes before the main window is
    // shown; later the operator closes the main window during the last half
    // second of the splash. Neither ends the program: it ends when the splash closes.
    void programEndsWhenLastWindowCloses() {
        QuitWatcher watcher;
        qApp->installEventFilter(&watcher);
        duringLoad = [] {
            QWidget box;
            box.show();
            box.close();
            // Delivers a Quit that closing the box may have posted, so that the watcher counts it
            // now.
            QCoreApplication::sendPostedEvents();
        };
        start();
        // Stays at -1 if the function below never reaches its count, so the comparison with 0
        // fails then too.
        int quitsBeforeSplashClosed = -1;
        QTimer::singleShot(0, this, [&] {
            // Runs 17 ticks: the main window is up since the 15th and the splash has three more to
            // go.
            clock->advance(1700);
            QCOMPARE(shown, 1);
            mainWindow->close();
            QCoreApplication::sendPostedEvents();
            // Read before the splash closes, since the Quit that follows its closing is the
            // expected one.
            quitsBeforeSplashClosed = watcher.quits;
            QVERIFY(!splash.isNull() && splash->isVisible());
            clock->advance(300);   // tick 20
        });
        QTimer deadline;
        deadline.setSingleShot(true);
        connect(&deadline, &QTimer::timeout, qApp, [] { QCoreApplication::exit(99); });
        deadline.start(10000);
        QCOMPARE(QCoreApplication::exec(), 0);
        qApp->removeEventFilter(&watcher);
        QCOMPARE(quitsBeforeSplashClosed, 0);
        QVERIFY(splash.isNull());
    }

    void clickBetween15And20ClosesEarly() {
        start();
        clock->advance(1700);
        QCOMPARE(shown, 1);
        clickPicture(QPoint(10, 10));
        QVERIFY(splashGone());
        // The main window remains and keeps the program running.
        QVERIFY(QGuiApplication::quitOnLastWindowClosed());
        clock->advance(5000);
        QCOMPARE(shown, 1);
        QVERIFY(mainWindow->isVisible());
    }

    void activationAfter15StopsTimer() {
        start();
        clock->advance(1600);
        // Needed for the timer to stop: an activation of the splash counts as the operator's only
        // once the main window has been active. handedBackActivationKeepsCounting shows the other
        // case.
        QCOMPARE(splash->SplashTicks(), 16);
        // The operator clicks the splash while the main window is active.
        QVERIFY(QTest::qWaitForWindowActive(mainWindow.get()));
        activate(splash);
        QVERIFY(!splash->Timer1()->isEnabled());
        clock->advance(10000);
        QCOMPARE(splash->SplashTicks(), 16);
        QVERIFY(splash->isVisible());
        QCOMPARE(shown, 1);
        // Only a click on the picture closes it now.
        clickPicture();
        QVERIFY(splashGone());
    }

    // The window manager hands activation back to the splash after the 15th
    // tick, before the main window has become active (the load's box closed):
    // the timer goes on and the 20th tick closes the splash.
    void handedBackActivationKeepsCounting() {
        start();
        clock->advance(1500);
        QCOMPARE(shown, 1);
        activate(splash);
        QVERIFY(splash->Timer1()->isEnabled());
        // 1500 + 400 = 1900 ms gives tick 19, so the activation neither stopped the count nor
        // delayed it.
        clock->advance(400);
        QCOMPARE(splash->SplashTicks(), 19);
        // Once the main window has been active, the next activation is the operator's.
        QVERIFY(QTest::qWaitForWindowActive(mainWindow.get()));
        activate(splash);
        QVERIFY(!splash->Timer1()->isEnabled());
        clock->advance(1000);
        QCOMPARE(splash->SplashTicks(), 19);
        QVERIFY(!splashGone());
    }

    void activationBefore15KeepsCounting() {
        start();
        clock->advance(750);
        activate(splash);   // already enabled: the interval is not restarted
        QVERIFY(splash->Timer1()->isEnabled());
        // 750 + 750 = 1500 ms gives 15 ticks. Had the activation restarted the interval at 750 ms,
        // the next ticks would fall at 850 to 1450 ms and the count would be only 14.
        clock->advance(750);
        QCOMPARE(splash->SplashTicks(), 15);
        QCOMPARE(shown, 1);
    }

    void longLoadInsideTick15_data() {
        QTest::addColumn<int>("loadMs");
        QTest::addColumn<bool>("activateDuringLoad");
        QTest::newRow("slow probe") << 4000 << false;
        QTest::newRow("box closed, splash activated") << 2500 << true;
        QTest::newRow("instant, splash activated") << 0 << true;
    }
    void longLoadInsideTick15() {
        QFETCH(int, loadMs);
        QFETCH(bool, activateDuringLoad);
        start();
        // Called from inside the 15th tick, so the clock is advanced again while an outer advance
        // is still running. With a running timer, 4000 ms would add 40 ticks.
        duringLoad = [&] {
            // The load lets time pass and events run (a modal box).
            clock->advance(loadMs);
            clock->pump();
            if (activateDuringLoad) activate(splash);
            clock->advance(50);
        };
        clock->advance(1500);
        QCOMPARE(shown, 1);
        QCOMPARE(splash->SplashTicks(), 15);   // no tick ran during the load
        QVERIFY(splash->Timer1()->isEnabled());
        // The load moves the same clock, so the last half second is measured from here and not
        // from 1500 ms.
        const auto afterLoad = clock->now();
        clock->advance(400);
        QCOMPARE(splash->SplashTicks(), 19);
        // Tick 20 comes five full intervals after the load: four in the 400 ms before, the fifth
        // here.
        clock->advance(100);
        QCOMPARE(clock->now(), afterLoad + 500);
        QVERIFY(splashGone());
        clock->advance(5000);
        QCOMPARE(shown, 1);
    }

    void closeRequestDuringLoadWaitsForTick() {
        start();
        duringLoad = [&] {
            splash->close();
            // Tries to delete the splash while its own tick is still on the call stack; the close
            // request must be held back until that tick returns.
            runDeferredDeletes();
            QVERIFY(!splash.isNull());   // not deleted under the running tick
            clock->advance(1000);
        };
        clock->advance(1500);
        // The request does not cancel the start: the main window is still shown, once.
        QCOMPARE(shown, 1);
        QVERIFY(splashGone());
        clock->advance(5000);
        QCOMPARE(shown, 1);
        QVERIFY(mainWindow->isVisible());
    }

    // Only two widgets change the address's colour: the address itself turns it blue and the frame
    // turns it black. Over Label1 or the picture it keeps the colour it had, so the order of the
    // moves matters.
    void hoverColours() {
        start();
        const QColor initial = splash->labURL()->palette().color(QPalette::WindowText);
        // Reads the palette anew at each call, whereas initial keeps the colour from before any
        // move.
        auto colour = [&] { return splash->labURL()->palette().color(QPalette::WindowText); };

        sendMove(splash->Label1(), QPoint(5, 5));
        QCOMPARE(colour(), initial);
        sendMove(splash, QPoint(400, 300));
        QCOMPARE(colour(), initial);
        sendMove(splash->labURL(), QPoint(3, 3));
        QCOMPARE(colour(), kBlue);
        sendMove(splash->Label1(), QPoint(5, 5));
        QCOMPARE(colour(), kBlue);
        sendMove(splash, QPoint(100, 100));
        QCOMPARE(colour(), kBlue);
        sendMove(splash->Frame1(), QPoint(700, 50));
        QCOMPARE(colour(), kBlack);
        sendMove(splash->Label1(), QPoint(5, 5));
        QCOMPARE(colour(), kBlack);
        sendMove(splash->labURL(), QPoint(3, 3));
        QCOMPARE(colour(), kBlue);
    }

    void urlClickOpensAddress() {
        start();
        clock->advance(500);
        QTest::mouseClick(splash->labURL(), Qt::LeftButton);
        QCOMPARE(opened.size(), size_t(1));
        QCOMPARE(opened[0].target, QString::fromUtf8(kMakerUrl));
        QCOMPARE(opened[0].directory, QString());
        QCOMPARE(opened[0].showCommand, 4);
        // The click on the address must not also count as a click on the picture, which would
        // close the splash.
        QVERIFY(splash->isVisible());
        QVERIFY(splash->Timer1()->isEnabled());
        QCOMPARE(splash->SplashTicks(), 5);
        // 500 + 1000 = 1500 ms is tick 15 and another 500 ms is tick 20: opening the address
        // leaves the sequence on time.
        clock->advance(1000);
        QCOMPARE(shown, 1);
        clock->advance(500);
        QVERIFY(splashGone());
    }

    void clicksOnFrameDoNothing_data() {
        QTest::addColumn<QString>("target");
        QTest::newRow("Frame1") << "Frame1";
        QTest::newRow("Label1") << "Label1";
    }
    void clicksOnFrameDoNothing() {
        QFETCH(QString, target);
        start();
        clock->advance(300);
        QWidget* w = target == QLatin1String("Frame1") ? static_cast<QWidget*>(splash->Frame1()) : splash->Label1();
        const QPoint pos = target == QLatin1String("Frame1") ? QPoint(700, 40) : QPoint(5, 5);
        QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, pos);
        // A click that wrongly closed the splash might leave it waiting for deletion, so that is
        // carried out before the checks.
        runDeferredDeletes();
        QVERIFY(splash);
        QVERIFY(splash->isVisible());
        QVERIFY(splash->Timer1()->isEnabled());
        QVERIFY(opened.empty());
        // 300 + 1200 = 1500 ms: the main window comes at the usual tick.
        clock->advance(1200);
        QCOMPARE(shown, 1);
    }
};

// Makes the QApplication before the test object and runs the private slots in the order of their
// declaration, with init and cleanup around each test and each data row.
QTEST_MAIN(TestSplash)
#include "tst_splash.moc"
