// 产线模式 in real time against the simulated module on a pseudo-terminal:
// a row of modules through the window's line, one vanishing while its address
// is set (its row kept for it), one with a stuck relay (its row offered again), one answering at an address the plan already gave
// out (the operator keeps it), and stops where the line waits.
#include "Language.h"
#include "LineProgress.h"
#include "ProductionLineDialog.h"
#include "RealWindow.h"
#include "SimProcess.h"
#include "TestUtil.h"

#include <QAction>
#include <QGuiApplication>
#include <QScreen>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

constexpr int kWaitMs = 15000;

// A text of the window as the language shown has it.
QString shown(const char* text) { return QCoreApplication::translate("Tq38", text); }

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The window with the dialog open on a plan, the simulated module as COM1.
struct LineE2E {
    QTemporaryDir dir;
    QString link = dir.filePath(QStringLiteral("com1"));
    SimProcess sim{SimProcess::Log::Collect};
    std::unique_ptr<RealWindow> r;
    ProductionLineDialog* d = nullptr;
    QString plan;

    bool start(const QStringList& simArgs, const QByteArray& planText) {
        qputenv("TQ38_PORTS", link.toLocal8Bit());
        if (!sim.start(QStringList{QStringLiteral("--link"), link, QStringLiteral("--quiet")} + simArgs)) return false;
        plan = dir.filePath(QStringLiteral("plan.csv"));
        QFile f(plan);
        if (!f.open(QIODevice::WriteOnly) || f.write(planText) != planText.size()) return false;
        f.close();
        r = std::make_unique<RealWindow>(dir.filePath(QStringLiteral("tq38tool.conf")));
        r->select(QStringLiteral("COM1"), 9600);
        r->get<QAction>("actionProductionLine")->trigger();
        d = r->w->findChild<ProductionLineDialog*>(QStringLiteral("productionLineDialog"));
        if (!d) return false;
        d->findChild<QLineEdit*>(QStringLiteral("planPath"))->setText(plan);
        d->findChild<QPushButton*>(QStringLiteral("planLoad"))->click();
        return d->plan().ok();
    }
    ~LineE2E() {
        if (d && d->lineRunning()) d->stopLine();
        r.reset();
        sim.stop();
        QFile::remove(link);
    }
    void tell(const QByteArray& line) {
        sim.command(line);
        sim.process().waitForBytesWritten(1000);
    }
    template <class T> T* get(const char* name) const { return d->findChild<T*>(QString::fromLatin1(name)); }
    QString verdict() const { return get<QLabel>("lineVerdict")->text(); }
    QString step() const { return get<QLabel>("lineStep")->text(); }
    QString state(int row) const { return get<QTableWidget>("planTable")->item(row, ProductionLineDialog::ColState)->text(); }
    QString cert(int row) const {
        return get<QTableWidget>("planTable")->item(row, ProductionLineDialog::ColCertificate)->text();
    }
    // The line waits for a module (in the language shown).
    bool waiting() const { return step().startsWith(shown("等待模块...").chopped(3)); }
    QString logText() const {
        QStringList lines;
        const QListWidget* log = get<QListWidget>("lineLog");
        for (int i = 0; i < log->count(); ++i) lines << log->item(i)->text() + QStringLiteral("  |  ") + log->item(i)->toolTip();
        return lines.join(QLatin1Char('\n'));
    }
    QString all() { return logText() + QStringLiteral("\n--- sim:\n") + sim.log(); }
};

}   // namespace

class TestProductionLineE2E : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void rowOfModules();
    void stop_data();
    void stop();
    void pictures();
};

void TestProductionLineE2E::initTestCase() {
    if (qEnvironmentVariableIsEmpty("TQ38_BIN_DIR") || !SimProcess::isBuilt()) QSKIP("tq38sim is not built");
}

void TestProductionLineE2E::rowOfModules() {
    LineE2E c;
    // The first module vanishes once it has taken its address, before its answer; it comes back as it was.
    const QString script = c.dir.filePath(QStringLiteral("row.txt"));
    {
        QFile f(script);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("on-write 1 unplug\nafter 300 replug\n");
    }
    QVERIFY(c.start({QStringLiteral("--loopback"), QStringLiteral("--script"), script},
                    "position,address,baud,check\n"
                    "Slot 1,11,19200,no\n"
                                                    "Slot 2,12,9600,yes\n"
                                                    "Slot 3,13,38400,no\n"));
    // The window's port is open; the line takes it over.
    QVERIFY(c.r->open(QStringLiteral("COM1"), 9600));
    // The module check's dialog, made before the line: shown again after it, it names the line's operator.
    c.r->get<QAction>("actionModuleCheck")->trigger();
    auto* check = c.r->w->findChild<QDialog*>(QStringLiteral("moduleCheckDialog"));
    QVERIFY(check && check->findChild<QLineEdit*>(QStringLiteral("certOperator"))->text().isEmpty());
    check->close();
    c.get<QLineEdit>("lineOperator")->setText(QStringLiteral("Li Wei"));
    c.d->findChild<QPushButton*>(QStringLiteral("lineStart"))->click();
    QVERIFY(c.d->lineRunning());
    QVERIFY(!c.get<QLineEdit>("lineOperator")->isEnabled());
    QVERIFY(!c.r->portOpen());
    QVERIFY(!c.get<QPushButton>("lineStart")->isEnabled());

    // The first module is there from the start and vanishes while slot 1's
    // address is set: not done, the row kept for it; back, it is finished.
    QTRY_VERIFY2_WITH_TIMEOUT(c.verdict() == u("不合格"), qPrintable(c.all()), kWaitMs);
    QCOMPARE(c.state(0), u("已占用 (地址可能已发出)"));
    QVERIFY2(c.get<QLabel>("lineVerdict")->accessibleDescription().contains(u("该行保持占用")), qPrintable(c.all()));
    QTRY_VERIFY2_WITH_TIMEOUT(c.state(0) == u("完成"), qPrintable(c.all()), kWaitMs);
    QCOMPARE(c.verdict(), u("合格"));
    QCOMPARE(c.get<QLabel>("lineVerdict")->accessibleName(), u("结果: 合格"));
    QVERIFY(c.cert(0).endsWith(QStringLiteral(".json")));
    c.tell("unplug\n");
    QTRY_VERIFY2_WITH_TIMEOUT(c.waiting(), qPrintable(c.all()), kWaitMs);

    // A module at slot 1's address: the operator keeps it as it is.
    c.tell("plug address=11 baud=19200\n");
    QMessageBox* question = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((question = c.d->findChild<QMessageBox*>(QStringLiteral("takeAsNewQuestion"))) &&
                                 question->isVisible(),
                             kWaitMs);
    QVERIFY(question->text().contains(QStringLiteral("\"Slot 1\"")));
    question->button(QMessageBox::No)->click();
    QTRY_VERIFY2_WITH_TIMEOUT(c.verdict() == u("未更改"), qPrintable(c.all()), kWaitMs);
    QCOMPARE(c.state(1), u("待做"));
    c.tell("unplug\n");
    QTRY_VERIFY2_WITH_TIMEOUT(c.waiting(), qPrintable(c.all()), kWaitMs);

    // A stuck relay fails slot 2's check: put back, the row offered again.
    c.tell("plug stuck=2\n");
    QTRY_VERIFY2_WITH_TIMEOUT(c.verdict() == u("不合格"), qPrintable(c.all()), kWaitMs);
    QCOMPARE(c.get<QLabel>("lineVerdict")->accessibleName(), u("结果: 不合格"));
    const QString why = c.get<QLabel>("lineVerdict")->accessibleDescription();
    QVERIFY2(why.contains(u("回路测试失败")) && why.contains(u("该行将重新提供")), qPrintable(why));
    QCOMPARE(c.state(1), u("待做"));
    QVERIFY(c.cert(1).isEmpty());
    c.tell("unplug\n");
    QTRY_VERIFY2_WITH_TIMEOUT(c.waiting(), qPrintable(c.all()), kWaitMs);
    QVERIFY(c.step().contains(QStringLiteral("\"Slot 2\"")));

    // Slot 2 again with a good module, then slot 3; the line ends.
    c.tell("plug\n");
    QTRY_VERIFY2_WITH_TIMEOUT(c.state(1) == u("完成"), qPrintable(c.all()), kWaitMs);
    QCOMPARE(c.verdict(), u("合格"));
    c.tell("unplug\n");
    QTRY_VERIFY2_WITH_TIMEOUT(c.waiting(), qPrintable(c.all()), kWaitMs);
    c.tell("plug\n");
    QTRY_VERIFY2_WITH_TIMEOUT(!c.d->lineRunning(), qPrintable(c.all()), kWaitMs);
    QCOMPARE(c.state(2), u("完成"));
    QVERIFY2(c.step().startsWith(u("产线完成: 3 行全部完成")), qPrintable(c.all()));
    QVERIFY(c.get<QPushButton>("lineStart")->isEnabled());
    QVERIFY(c.r->monitor().contains(u("产线完成")));
    qInfo().noquote() << c.logText();
    c.r->get<QAction>("actionModuleCheck")->trigger();
    QCOMPARE(check->findChild<QLineEdit*>(QStringLiteral("certOperator"))->text(), QStringLiteral("Li Wei"));

    // The progress: every row done, with its certificate.
    const QStringList progress = QString::fromUtf8(readAll(c.plan + QStringLiteral(".progress"))).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(progress.size(), 4);
    for (const QString& e : progress.mid(1)) QVERIFY2(e.startsWith(QStringLiteral("done\t")), qPrintable(e));

    // Four certificates beside the plan: three passed, the stuck relay's failed; the frames' hash recomputed.
    const QStringList certs = QDir(c.dir.path()).entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    QCOMPARE(certs.size(), 4);
    QStringList verdicts;
    for (const QString& name : certs) {
        const QJsonObject o = QJsonDocument::fromJson(readAll(c.dir.filePath(name))).object();
        QCOMPARE(o[QStringLiteral("schema")].toString(), QStringLiteral("tq38-certificate/1"));
        QCOMPARE(o[QStringLiteral("program")].toString(), QStringLiteral("tq38tool"));
        QCOMPARE(o[QStringLiteral("port")].toString(), QStringLiteral("COM1"));
        QCOMPARE(o[QStringLiteral("operator")].toString(), QStringLiteral("Li Wei"));
        QVERIFY(QFile::exists(c.dir.filePath(name.chopped(5) + QStringLiteral(".html"))));
        QCryptographicHash sha(QCryptographicHash::Sha256);
        for (const QJsonValue& v : o[QStringLiteral("steps")].toArray()) {
            sha.addData(QByteArray::fromHex(v.toObject()[QStringLiteral("request")].toString().toLatin1()));
            sha.addData(QByteArray::fromHex(v.toObject()[QStringLiteral("reply")].toString().toLatin1()));
        }
        QCOMPARE(o[QStringLiteral("frames")].toObject()[QStringLiteral("sha256")].toString(),
                 QString::fromLatin1(sha.result().toHex()));
        verdicts << o[QStringLiteral("position")].toString() + (o[QStringLiteral("pass")].toBool() ? " PASS" : " FAIL");
    }
    verdicts.sort();
    QCOMPARE(verdicts, (QStringList{"Slot 1 PASS", "Slot 2 FAIL", "Slot 2 PASS", "Slot 3 PASS"}));
}

// A stop where the line waits: nothing claimed, nothing sent to the module
// that is there, and where it stopped said in the dialog and in the window's
// monitor. While it waits for a module (closing the dialog: it goes once the
// line has stopped) and while the operator is asked about a module at a done
// row's address (停止: the question box goes with it).
void TestProductionLineE2E::stop_data() {
    QTest::addColumn<bool>("atQuestion");
    QTest::addColumn<QString>("where");
    QTest::newRow("waiting, the dialog closed") << false << u("产线已停止, 等待模块时; 完成 0/2 行");
    QTest::newRow("asking, 停止") << true << u("产线已停止, 询问操作员时 (模块未更改); 完成 1/2 行");
}

void TestProductionLineE2E::stop() {
    QFETCH(bool, atQuestion);
    QFETCH(QString, where);
    LineE2E c;
    const QByteArray plan = "position,address,baud\nSlot 1,21,19200\nSlot 2,22,9600\n";
    QVERIFY(c.start({QStringLiteral("--address"), QStringLiteral("21"), QStringLiteral("--baud"), QStringLiteral("19200")}, plan));
    if (atQuestion) {   // slot 1 done before: the module there has its address
        Line::Progress p;
        QCOMPARE(QString::fromStdString(p.load(Line::Progress::PathFor(c.plan.toStdString()), c.d->plan())), QString());
        QCOMPARE(QString::fromStdString(p.markDone(0, "A021.json")), QString());
    } else {
        c.tell("power-off\n");   // the device stays, its module silent
    }
    c.d->findChild<QPushButton*>(QStringLiteral("planLoad"))->click();
    const QByteArray before = readAll(c.plan + QStringLiteral(".progress"));
    c.get<QPushButton>("lineStart")->click();
    if (atQuestion) {
        QMessageBox* question = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((question = c.d->findChild<QMessageBox*>(QStringLiteral("takeAsNewQuestion"))) &&
                                     question->isVisible(),
                                 kWaitMs);
        c.get<QPushButton>("lineStop")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!c.d->lineRunning(), kWaitMs);
        QVERIFY(c.d->isVisible());
        QVERIFY(!c.d->findChild<QMessageBox*>(QStringLiteral("takeAsNewQuestion")));
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(c.waiting(), kWaitMs);
        c.d->close();
        QVERIFY(c.d->isVisible());   // until the line has stopped
        QTRY_VERIFY_WITH_TIMEOUT(!c.d->lineRunning() && !c.d->isVisible(), kWaitMs);
    }
    QVERIFY2(c.r->monitor().contains(where), qPrintable(c.r->monitor()));
    QVERIFY2(c.step().startsWith(where), qPrintable(c.step()));
    QCOMPARE(c.state(1), u("待做"));
    QCOMPARE(readAll(c.plan + QStringLiteral(".progress")), before);
    if (atQuestion) {   // the module still answers at its own address and rate: read from the window
        QVERIFY(c.r->open(QStringLiteral("COM1"), 19200));
        auto* addr = c.r->get<QLineEdit>("fhGPRSaddr");
        addr->clear();
        c.r->button("Command20")->click();
        QTRY_COMPARE_WITH_TIMEOUT(addr->text(), QStringLiteral("21"), kWaitMs);
    }
}

namespace {

// The dialog as the screen shows it, its window frame included (a bare
// widget picture where there is no screen to take it from).
bool saveShot(QWidget* w, const QString& path) {
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect frame = w->frameGeometry();
    QPixmap shot = QGuiApplication::platformName() == QLatin1String("xcb") && screen
                       ? screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
                       : w->grab();
    return shot.save(path);
}

}   // namespace

// With TQ38_SHOT_DIR set: the dialog mid-line (a module failed its check)
// and at the end, in each language, and the certificates' pages.
void TestProductionLineE2E::pictures() {
    const QString shots = qEnvironmentVariable("TQ38_SHOT_DIR");
    if (shots.isEmpty()) QSKIP("TQ38_SHOT_DIR not set");
    for (const QString& code : {Language::Chinese, Language::English}) {
        LineE2E c;
        Language lang(c.dir.filePath(QStringLiteral("tq38tool.conf")));
        QVERIFY(lang.apply(code));
        QVERIFY(c.start({QStringLiteral("--loopback")}, "position,address,baud,check\n"
                                                        "Cabinet 1 slot 1,11,19200,no\n"
                                                        "Cabinet 1 slot 2,12,9600,yes\n"
                                                        "Cabinet 1 slot 3,13,38400,no\n"));
        c.d->move(40, 40);
        c.get<QLineEdit>("lineOperator")->setText(QStringLiteral("Li Wei"));
        c.get<QPushButton>("lineStart")->click();
        QTRY_VERIFY2_WITH_TIMEOUT(c.verdict() == shown("合格"), qPrintable(c.all()), kWaitMs);
        c.tell("unplug\n");
        QTRY_VERIFY2_WITH_TIMEOUT(c.waiting(), qPrintable(c.all()), kWaitMs);
        c.tell("plug stuck=2\n");
        QTRY_VERIFY2_WITH_TIMEOUT(c.verdict() == shown("不合格"), qPrintable(c.all()), kWaitMs);
        QTest::qWait(300);   // painted (a picture, not a check)
        QVERIFY(saveShot(c.d, shots + QStringLiteral("/line-midline-%1.png").arg(code)));
        for (int row = 1; row <= 2; ++row) {
            c.tell("unplug\n");
            QTRY_VERIFY2_WITH_TIMEOUT(c.waiting(), qPrintable(c.all()), kWaitMs);
            c.tell("plug\n");
            QTRY_VERIFY2_WITH_TIMEOUT(c.state(row) == shown("完成"), qPrintable(c.all()), kWaitMs);
        }
        QTRY_VERIFY2_WITH_TIMEOUT(!c.d->lineRunning(), qPrintable(c.all()), kWaitMs);
        QTest::qWait(300);
        QVERIFY(saveShot(c.d, shots + QStringLiteral("/line-end-%1.png").arg(code)));
        for (const QString& name : QDir(c.dir.path()).entryList({QStringLiteral("A012-*.html")}, QDir::Files)) {
            QFile::remove(shots + QLatin1Char('/') + name);
            QVERIFY(QFile::copy(c.dir.filePath(name), shots + QLatin1Char('/') + name));
        }
        QVERIFY(lang.apply(Language::Chinese));
    }
}

QTEST_MAIN(TestProductionLineE2E)
#include "test_productionline_e2e.moc"
