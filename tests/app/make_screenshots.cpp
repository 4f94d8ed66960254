// Takes the screenshots of the documents: the main window after opening COM1,
// reading the relays and inputs of the simulated module and starting live
// reading (the status line shows its counts), in Chinese (the README's) and
// in English; the timeline window after live reading saw scripted flips, in
// each language; and the splash window.
//
//   make_screenshots [output directory, default docs]
//
// Needs a display (e.g. Xvfb) and tq38sim in $TQ38_BIN_DIR (default: beside
// this program). Exits non-zero when the window does not reach that state.
#include "Language.h"
#include "Main.h"
#include "UiText.h"
#include "MonitorBox.h"
#include "RecordKeeper.h"
#include "TimelineWindow.h"
#include "frmMain.h"
#include "frmSplash.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <functional>

namespace {

bool waitFor(const std::function<bool()>& cond, int ms) {
    QDeadlineTimer deadline(ms);
    while (!cond()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    return true;
}

int fail(const char* what) {
    std::fprintf(stderr, "make_screenshots: %s\n", what);
    return 1;
}

}   // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    initApplication();

    const QDir out(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs"));
    QString binDir = qEnvironmentVariable("TQ38_BIN_DIR");
    if (binDir.isEmpty()) binDir = QCoreApplication::applicationDirPath();

    QTemporaryDir tmp;
    if (!tmp.isValid()) return fail("no temporary directory");
    const QString link = tmp.filePath(QStringLiteral("com1"));
    QProcess sim;
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim.setStandardOutputFile(QProcess::nullDevice());
    sim.start(QDir(binDir).filePath(QStringLiteral("tq38sim")),
              {QStringLiteral("--link"), link, QStringLiteral("--baud"), QStringLiteral("9600"),
               QStringLiteral("--inputs"), QStringLiteral("5")});
    if (!sim.waitForStarted(5000)) return fail("tq38sim did not start");
    if (!waitFor([&] { return QFileInfo(link).isSymLink(); }, 10000)) return fail("tq38sim made no link");
    qputenv("TQ38_PORTS", link.toLocal8Bit());

    int rc = 0;
    // The main window in Chinese (the README's) and in English (docs/tq38tool.md's).
    Language* language = Language::of(qApp);
    if (!language) return fail("no language switch");
    struct Shot {
        QString code;
        const char* file;
        const char* timeline;
    };
    const Shot shots[] = {{Language::Chinese, "screenshot-main.png", "screenshot-timeline.png"},
                          {Language::English, "screenshot-main-en.png", "screenshot-timeline-en.png"}};
    for (const auto& [code, file, timelineFile] : shots) {
        if (!language->apply(code)) return fail("the English texts are not built in");
        MainWindowEnv env = systemMainWindowEnv();
        env.settingsFile = tmp.filePath(QStringLiteral("tq38tool.conf"));
        frmMain w(env);
        w.Show();
        auto button = [&](const char* name) { return w.findChild<QPushButton*>(QString::fromLatin1(name)); };
        auto combo = [&](const char* name) { return w.findChild<QComboBox*>(QString::fromLatin1(name)); };
        const QString received = Tq38::tr("接收: \r\n").trimmed();
        auto replies = [&] { return w.findChild<MonitorBox*>(QStringLiteral("txtMonitor"))->text().count(received); };

        QComboBox* Combt = combo("Combt");
        if (!Combt || Combt->findText(QStringLiteral("9600")) < 0) return fail("no host baud list");
        Combt->setCurrentIndex(Combt->findText(QStringLiteral("9600")));
        button("cmdOpenPort")->click();
        if (!waitFor([&] { return button("cmdClosePort")->isEnabled(); }, 5000)) return fail("COM1 did not open");

        // Relays 2 and 5 on, then read back every relay and all inputs.
        const char* const clicks[] = {"Command13", "Command25", "Command28", "Command29", "Command30",
                                      "Command31", "Command32", "Command33", "Command12"};
        for (const char* name : clicks) {
            const int before = replies();
            QPushButton* b = button(name);
            if (!b) return fail("a button is missing");
            b->click();
            if (!waitFor([&] { return replies() > before; }, 5000)) return fail("the module did not answer");
        }
        // The last reply is processed on the reply timer's tick.
        auto* RY2 = w.findChild<Indicator*>(QStringLiteral("RY2"));
        auto* IN3 = w.findChild<Indicator*>(QStringLiteral("IN3"));
        if (!RY2 || !IN3) return fail("indicators missing");
        if (!waitFor([&] { return RY2->fillColor() == 255 && IN3->fillColor() == 255; }, 5000))
            rc = fail("indicators did not light");
        // Live reading on, so the status line below the form shows it running.
        auto* live = w.findChild<QAction*>(QStringLiteral("actionLive"));
        if (!live) return fail("no live reading entry");
        live->trigger();
        waitFor([] { return false; }, 1000);
        if (RY2->fillColor() != 255 || IN3->fillColor() != 255) rc = fail("live reading lost the lamps");
        waitFor([] { return false; }, 300);   // let the last repaint land
        if (!w.grab().save(out.filePath(QString::fromLatin1(file)))) rc = fail("cannot write a screenshot");

        // Live reading (on since the grab) while the simulator flips IN2 and RY4, then the timeline window.
        w.findChild<QAction*>(QStringLiteral("actionTimeline"))->trigger();
        const char* const flips[] = {"in 2 0", "relay 4 1", "in 2 1", "in 1 1", "in 2 0", "relay 4 0",
                                     "in 1 0", "in 2 1", "relay 1 1", "in 2 0"};
        for (const char* f : flips) {
            waitFor([] { return false; }, 400);
            sim.write(QByteArray(f) + '\n');
        }
        waitFor([] { return false; }, 800);
        auto* keeper = w.findChild<RecordKeeper*>(QStringLiteral("recordKeeper"));
        TimelineWindow* timeline = keeper ? keeper->timelineWindow() : nullptr;
        if (!timeline) return fail("no timeline window");
        timeline->refresh();
        waitFor([] { return false; }, 300);
        if (!timeline->grab().save(out.filePath(QString::fromLatin1(timelineFile))))
            rc = fail("cannot write a timeline screenshot");
        w.findChild<QAction*>(QStringLiteral("actionLive"))->trigger();
        timeline->close();
        w.close();
    }
    language->apply(Language::Chinese);
    {
        QtTimerFactory timers;
        frmSplash s(
            timers, [] {}, [](const QString&, const QString&, int) {});
        s.setAttribute(Qt::WA_DeleteOnClose, false);
        s.show();
        waitFor([&] { return s.isVisible(); }, 2000);
        waitFor([] { return false; }, 300);
        if (!s.grab().save(out.filePath(QStringLiteral("screenshot-splash.png"))))
            rc = fail("cannot write screenshot-splash.png");
    }
    sim.terminate();
    sim.waitForFinished(5000);
    return rc;
}
