// The program's own start-up, end to end: Main() with real timers, the real
// main window and the real port layer against tq38sim (COM1). The main window
// comes, the splash goes, and closing the main window ends the program.
#include "Main.h"
#include "frmMain.h"
#include "frmSplash.h"
#include "SimProcess.h"

#include <QApplication>
#include <QFileInfo>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

template <class T>
T* findTopLevel() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* t = qobject_cast<T*>(w)) return t;
    return nullptr;
}

} // namespace

class TestStartupE2e : public QObject {
    Q_OBJECT
private slots:
    void startsShowsMainAndEndsWithIt() {
        if (!SimProcess::isBuilt()) QSKIP("tq38sim not built");
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        const QString link = tmp.filePath(QStringLiteral("com1"));
        SimProcess sim;
        QVERIFY(sim.start({QStringLiteral("--link"), link, QStringLiteral("--quiet")}));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(link).isSymLink(), 10000);
        qputenv("TQ38_PORTS", link.toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", tmp.path().toLocal8Bit());

        Main();
        QVERIFY(findTopLevel<frmSplash>());
        bool sawMainAlone = false;
        QTimer poll;
        connect(&poll, &QTimer::timeout, this, [&] {
            frmMain* w = findTopLevel<frmMain>();
            frmSplash* s = findTopLevel<frmSplash>();
            if (w && w->isVisible() && !s) {
                sawMainAlone = true;
                poll.stop();
                w->close();   // the operator closes the main window
            }
        });
        poll.start(50);
        QTimer deadline;
        deadline.setSingleShot(true);
        connect(&deadline, &QTimer::timeout, qApp, [] { QCoreApplication::exit(99); });
        deadline.start(30000);
        QCOMPARE(QCoreApplication::exec(), 0);
        QVERIFY(sawMainAlone);
        // The windows were deleted as the application quit.
        QVERIFY(!findTopLevel<frmMain>());
        QVERIFY(!findTopLevel<frmSplash>());
        QVERIFY(sim.stop(5000));
    }
};

QTEST_MAIN(TestStartupE2e)
#include "tst_startup_e2e.moc"
