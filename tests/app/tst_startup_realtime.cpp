// The start-up sequence on real timers: the splash is activated by showing it,
// the main window comes once at about 1.5 s, the splash goes at about 2 s.
#include "Main.h"
#include "Timer.h"
#include "frmSplash.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTest>
#include <QWidget>

class TestStartupRealtime : public QObject {
    Q_OBJECT
private slots:
    void sequenceOnRealTimers() {
        QWidget mainWindow;
        int shown = 0;
        qint64 mainAt = -1;
        QElapsedTimer clock;
        StartupEnv env;
        env.timers = &systemTimerFactory();
        env.showMain = [&] {
            ++shown;
            mainAt = clock.elapsed();
            mainWindow.show();
        };
        env.opener = [](const QString&, const QString&, int) {};
        clock.start();
        QPointer<frmSplash> splash = Main(env);
        QVERIFY(splash);
        QTRY_VERIFY_WITH_TIMEOUT(splash && splash->Timer1()->isEnabled(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(shown, 1, 10000);
        QVERIFY(!SplashRunning);
        QTRY_VERIFY_WITH_TIMEOUT(splash.isNull(), 10000);
        const qint64 goneAt = clock.elapsed();
        QCOMPARE(shown, 1);
        QVERIFY(mainWindow.isVisible());
        QVERIFY(mainAt < goneAt);
        qInfo("main window shown after %lld ms, splash gone after %lld ms", mainAt, goneAt);
    }
};

QTEST_MAIN(TestStartupRealtime)
#include "tst_startup_realtime.moc"
