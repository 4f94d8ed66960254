// The main window on simulated time: the status line, and live reading that
// rides out a device gone, on a COM port and through a network endpoint.
#include "FrmMainRig.h"

#include "Connection.h"
#include "ConnectionController.h"
#include "NetworkLink.h"
#include "Reconnector.h"
#include "RecordKeeper.h"
#include "ReplyView.h"
#include "StatusLine.h"

#include <QAction>
#include <QJsonDocument>
#include <QJsonObject>

#include <condition_variable>
#include <mutex>

namespace {

QAction* liveAction(const Rig& r) { return r.w->findChild<QAction*>(QStringLiteral("actionLive")); }
StatusLine& statusLine(const Rig& r) { return r.part<StatusLine>("statusLine"); }
bool monitorHas(const Rig& r, const char* text) { return r.monitor()->toPlainText().contains(u(text)); }

// Every lamp in its unread state.
bool allUnread(const Rig& r) {
    for (const char* n : {"IN1", "IN2", "IN3", "IN4", "RY1", "RY2", "RY3", "RY4", "RY5", "RY6"})
        if (r.ind(n)->fillColor() != ReplyView::kLampUnread) return false;
    return true;
}

// A device server in memory: its connects run on the window's worker thread
// and end when the test says (at once unless held), with the result it sets;
// once connected, the window's requests go to io's port 1, where a module
// answers on simulated time. What the connects share with the test outlives
// both (a connect given up may end after the test).
struct FakeEndpoint {
    struct Connects {
        std::mutex m;
        std::condition_variable cv;
        bool hold = false;   // connects wait until let go
        int rc = SIO_OK;     // what a connect ends with
        int begun = 0, ended = 0, linksGone = 0;
    };
    std::shared_ptr<Connects> c = std::make_shared<Connects>();
    FakePortLayer io;

    FakeEndpoint() { io.openable = {1}; }
    ~FakeEndpoint() { set(false, SIO_NODEVICE); }
    void set(bool holding, int result) {
        std::lock_guard<std::mutex> l(c->m);
        c->hold = holding;
        c->rc = result;
        c->cv.notify_all();
    }
    bool held() {
        std::lock_guard<std::mutex> l(c->m);
        return c->hold;
    }
    int begun() {
        std::lock_guard<std::mutex> l(c->m);
        return c->begun;
    }
    int linksGone() {
        std::lock_guard<std::mutex> l(c->m);
        return c->linksGone;
    }
};

class FakeLink : public NetworkLink {
public:
    FakeLink(const std::string& url, FakeEndpoint& e)
        : NetworkLink("127.0.0.1", 1, false, url, 0), m_io(e.io), m_c(e.c) {}
    ~FakeLink() override {
        std::lock_guard<std::mutex> l(m_c->m);
        ++m_c->linksGone;
    }
    PortLayer& layer() override { return m_io; }
    int connectAhead() override {
        std::unique_lock<std::mutex> l(m_c->m);
        ++m_c->begun;
        m_c->cv.wait(l, [&] { return !m_c->hold; });
        m_rc = m_c->rc;
        ++m_c->ended;
        return m_rc;
    }
    std::string connectError() const override { return m_rc == SIO_OK ? std::string() : "Connection refused"; }

private:
    PortLayer& m_io;
    std::shared_ptr<FakeEndpoint::Connects> m_c;
    int m_rc = SIO_OK;
};

const char* const kUrl = "tcp://127.0.0.1:5020";

}   // namespace

class TestFrmMainReconnect : public QObject {
    Q_OBJECT
private slots:
    void statusLine();
    void reconnect();
    void stopRetrying_data();
    void stopRetrying();
    void endpointDrop_data();
    void endpointDrop();
};

// The connection, the counts from the line and live reading's interval; the
// counts restart with 打开. The line takes no focus and has a name.
void TestFrmMainReconnect::statusLine() {
    Rig r;
    r.modules.place(1, 9600, SimModule(1, 0, 0), 5);
    r.make();
    StatusLine& s = ::statusLine(r);
    QVERIFY(s.text().startsWith(u("未连接")));
    QCOMPARE(s.focusPolicy(), Qt::NoFocus);
    QCOMPARE(s.accessibleName(), u("状态栏"));
    r.open(0, 5);
    QVERIFY(s.text().startsWith(u("COM1 9600 站 0")));
    liveAction(r)->trigger();
    r.clock.advance(1000);
    const RequestQueue::Counts c = r.requests().counts();
    QVERIFY(c.sent > 5);
    QVERIFY(c.answered >= c.sent - 1);
    QVERIFY2(s.text().contains(u("发 %1 收 %2").arg(c.sent).arg(c.answered)), qPrintable(s.text()));
    QVERIFY2(s.text().contains(u("实时 %1 ms").arg(r.live().intervalMs())), qPrintable(s.text()));
    QVERIFY(s.accessibleDescription().contains(s.text()));
    // No answer: counted.
    r.modules.shape(1, [](const ByteArray&, const ByteArray&) { return ByteArray(); });
    r.clock.advance(2000);
    QVERIFY(r.requests().counts().noAnswer > 0);
    QVERIFY2(s.text().contains(u("无应答 %1").arg(r.requests().counts().noAnswer)), qPrintable(s.text()));
    r.click("cmdClosePort");
    QVERIFY(s.text().startsWith(u("未连接")));
    r.click("cmdOpenPort");
    QCOMPARE(r.requests().counts().sent, 0L);
    QVERIFY2(s.text().contains(u("发 0 收 0")), qPrintable(s.text()));
    QVERIFY(s.text().endsWith(u("实时 关")));
}

// The device goes while live reading runs: the lamps go grey, the port is
// closed, the same COM number is tried about once a second; once it is back
// live reading resumes, with the gap in the monitor.
void TestFrmMainReconnect::reconnect() {
    Rig r;
    SimModule& m = r.modules.place(1, 9600, SimModule(1, 0, 0), 5);
    m.setRelay(1, true);
    r.make();
    r.open(0, 5);
    liveAction(r)->trigger();
    r.clock.advance(500);
    QCOMPARE(r.ind("RY1")->fillColor(), ReplyView::kLampOn);

    r.io.failOp["read"] = SIO_HANGUP;   // unplugged
    r.io.openable.erase(1);
    r.clock.advance(100);
    QVERIFY(!r.io.isOpen(1));
    QVERIFY(monitorHas(r, "设备已断开"));
    QVERIFY(monitorHas(r, "每秒重新打开"));
    QVERIFY(allUnread(r));
    QVERIFY(liveAction(r)->isChecked());   // F5 stops the retrying
    QVERIFY(r.button("cmdClosePort")->isEnabled());
    QVERIFY(!r.button("cmdOpenPort")->isEnabled());
    QVERIFY(::statusLine(r).text().endsWith(u("重新连接中")));
    const int opensBefore = r.io.count("open", 1);
    r.clock.advance(10000);
    QCOMPARE(r.io.count("open", 1) - opensBefore, 10);
    QVERIFY(allUnread(r));
    QVERIFY(!r.io.isOpen(1));

    m.setRelay(1, false);   // changed while it was away
    m.setRelay(2, true);
    r.io.failOp.erase("read");
    r.io.openable.insert(1);
    QVERIFY(r.runUntil([&] { return r.ind("RY2")->fillColor() == ReplyView::kLampOn; }, 1500));
    QCOMPARE(r.ind("RY1")->fillColor(), ReplyView::kLampOff);
    QVERIFY(r.live().running());
    QVERIFY(r.io.isOpen(1));
    QVERIFY2(monitorHas(r, "COM1 已重新打开 (离线 11.0 s)"), qPrintable(r.monitor()->toPlainText()));
    QVERIFY(::statusLine(r).text().contains(u("实时 ")));
    QVERIFY(!::statusLine(r).text().endsWith(u("重新连接中")));
}

// F5, 关闭 or closing the window stops the retrying.
void TestFrmMainReconnect::stopRetrying_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("F5") << "F5";
    QTest::newRow("close button") << "close";
    QTest::newRow("window closed") << "window";
}

void TestFrmMainReconnect::stopRetrying() {
    QFETCH(QString, how);
    Rig r;
    r.modules.place(1, 9600, SimModule(1, 0, 0), 5);
    r.make();
    r.open(0, 5);
    liveAction(r)->trigger();
    r.clock.advance(500);
    r.io.failOp["read"] = SIO_HANGUP;
    r.io.openable.erase(1);
    r.clock.advance(2500);
    if (how == QLatin1String("F5")) liveAction(r)->trigger();
    else if (how == QLatin1String("close")) r.click("cmdClosePort");
    else r.w->close();
    const int opens = r.io.count("open", 1);
    r.io.failOp.erase("read");
    r.io.openable.insert(1);
    r.clock.advance(5000);
    QCOMPARE(r.io.count("open", 1), opens);
    QVERIFY(!r.io.isOpen(1));
    QVERIFY(!r.live().running());
    if (how != QLatin1String("window")) {
        QVERIFY(monitorHas(r, "COM1: 不再重新打开"));
        QVERIFY(r.button("cmdOpenPort")->isEnabled());
        QVERIFY(!liveAction(r)->isChecked());
    }
}

// A device server's connection drops while live reading runs at station 5.
// The window closes the port, keeps the endpoint chosen and stored, and
// connects again a second after each attempt ended, one at a time; the
// connects run on a worker thread (each ends at once in simulated time unless
// held). Then:
//  - back: refused for a while, then it connects: live reading resumes at
//    station 5, the gap in the monitor; no lamp shows a state meanwhile;
//  - slow: an attempt held 4 s of simulated time starts no other, and the
//    next starts a second after it ended;
//  - F5 / close / window: the operator stops while an attempt is in flight;
//    it then connects, and that is ignored.
void TestFrmMainReconnect::endpointDrop_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("back") << "back";
    QTest::newRow("slow attempts") << "slow";
    QTest::newRow("F5 while connecting") << "F5";
    QTest::newRow("close button while connecting") << "close";
    QTest::newRow("window closed while connecting") << "window";
}

void TestFrmMainReconnect::endpointDrop() {
    QFETCH(QString, how);
    FakeEndpoint ep;   // outlives the window
    Rig r;
    LayerModules behind(ep.io, r.clock);
    SimModule& m = behind.place(1, 9600, SimModule(5, 0, 0));
    m.setRelay(1, true);
    r.endpointLink = [&](const std::string& url, int) { return std::make_shared<FakeLink>(url, ep); };
    r.writeSettings(QByteArray("[Config]\nEndpoint=") + kUrl + "\nStation=5\n");
    r.make();
    auto* reconnector = r.w->findChild<Reconnector*>(QStringLiteral("reconnector"));
    QVERIFY(reconnector);
    const QString url = QString::fromLatin1(kUrl);
    QCOMPARE(r.combo("ComboPort")->currentText(), url);
    r.click("cmdOpenPort");
    QTRY_VERIFY_WITH_TIMEOUT(r.button("cmdClosePort")->isEnabled(), 5000);
    auto& keeper = r.part<RecordKeeper>("recordKeeper");
    const QString log = r.dir.filePath(QStringLiteral("live.jsonl"));
    QCOMPARE(keeper.startLog(log), QString());
    liveAction(r)->trigger();
    r.clock.advance(500);
    QCOMPARE(r.ind("RY1")->fillColor(), ReplyView::kLampOn);

    // Simulated time in 10 ms steps; a connect that ends (is not held) comes
    // back from its thread before time moves on, so it takes no simulated time.
    bool stale = false;
    auto run = [&](std::uint64_t ms) {
        for (std::uint64_t t = 0; t < ms; t += 10) {
            r.clock.advance(10);
            if (reconnector->attemptInFlight() && !ep.held())
                QTRY_VERIFY_WITH_TIMEOUT(!reconnector->attemptInFlight(), 5000);
            if (reconnector->retrying() && !allUnread(r)) stale = true;
        }
    };
    ep.set(false, SIO_NODEVICE);   // the device server is gone: refused
    ep.io.failOp["read"] = SIO_HANGUP;
    ep.io.openable.erase(1);
    r.clock.advance(100);
    QVERIFY(!ep.io.isOpen(1));
    QVERIFY(reconnector->retrying());
    QVERIFY2(r.monitor()->toPlainText().contains(u("实时读取停止: ") + url + u(": 设备已断开")),
             qPrintable(r.monitor()->toPlainText()));
    QVERIFY2(r.monitor()->toPlainText().contains(url + u(" 已关闭, 每秒重新打开")),
             qPrintable(r.monitor()->toPlainText()));
    QVERIFY(allUnread(r));
    QVERIFY(liveAction(r)->isChecked());
    QVERIFY(r.button("cmdClosePort")->isEnabled());
    QVERIFY(!r.button("cmdOpenPort")->isEnabled());
    QVERIFY(::statusLine(r).text().startsWith(url));
    QVERIFY(::statusLine(r).text().endsWith(u("重新连接中")));
    ep.io.failOp.erase("read");
    ep.io.openable.insert(1);
    // A new connection carries nothing of the old one: the answer the dropped one left unread goes.
    ep.io.sio_open(1);
    for (std::uint8_t b[256]; ep.io.pending(1) && ep.io.sio_read(1, b, sizeof b) > 0;) {
    }
    ep.io.sio_close(1);
    const int connectsBefore = ep.begun();
    const int opensBefore = ep.io.count("open", 1);

    if (how == QLatin1String("back")) {
        run(5000);
        QCOMPARE(ep.begun() - connectsBefore, 5);   // one a second, each refused
        m.setRelay(1, false);                       // changed while it was away
        m.setRelay(2, true);
        run(1000);
        QCOMPARE(ep.begun() - connectsBefore, 6);
        // Another endpoint applied in 连接设置 meanwhile: as while the port is open, this one stays chosen.
        Connection other = *Connection::fromUrl(u("tcp://127.0.0.1:6000"));
        other.station = 5;
        r.part<ConnectionController>("connectionController").ApplyConnection(other);
        QCOMPARE(r.combo("ComboPort")->currentText(), url);
        ep.set(false, SIO_OK);   // back
        run(1000);
        QVERIFY(!stale);
        QVERIFY(r.runUntil([&] { return r.ind("RY2")->fillColor() == ReplyView::kLampOn; }, 1500));
        QCOMPARE(r.ind("RY1")->fillColor(), ReplyView::kLampOff);
        QVERIFY(r.live().running());
        QVERIFY(ep.io.isOpen(1));
        QVERIFY(!reconnector->retrying());
        QVERIFY2(r.monitor()->toPlainText().contains(url + u(" 已重新打开 (离线 7.0 s)")),
                 qPrintable(r.monitor()->toPlainText()));
        // Every poll since went to station 5.
        for (const ByteArray& w : ep.io.writes(1)) QCOMPARE(int(w.at(0)), 5);
        QVERIFY(::statusLine(r).text().startsWith(url + u(" 站 5")));
        QVERIFY(!::statusLine(r).text().endsWith(u("重新连接中")));
        QCOMPARE(r.combo("ComboPort")->currentText(), url);
        QCOMPARE(r.stored("Endpoint"), url);
        // The record: the endpoint and station, the offline gap and the reconnect, live again.
        keeper.stopLog();
        QFile f(log);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QStringList events;
        for (const QByteArray& line : f.readAll().split('\n')) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            if (o.isEmpty()) continue;
            const QString e = o.value(QStringLiteral("event")).toString();
            if (e == QLatin1String("start")) {
                QCOMPARE(o.value(QStringLiteral("endpoint")).toString(), url);
                QCOMPARE(o.value(QStringLiteral("station")).toInt(), 5);
            }
            if (e == QLatin1String("reconnect"))   // simulated time, the wall clock's offset taken at the start
                QVERIFY(qAbs(o.value(QStringLiteral("duration_ms")).toInt() - 7000) < 500);
            if (e != QLatin1String("change") && e != QLatin1String("state")) events << e;
        }
        QVERIFY2(events == (QStringList{u("start"), u("stop"), u("offline"), u("reconnect"), u("start")}),
                 qPrintable(events.join(" ")));
        return;
    }
    if (how == QLatin1String("slow")) {
        ep.set(true, SIO_NODEVICE);
        run(1000);   // the first attempt starts, and hangs
        QTRY_COMPARE_WITH_TIMEOUT(ep.begun() - connectsBefore, 1, 5000);
        run(4000);
        QCOMPARE(ep.begun() - connectsBefore, 1);   // no other while it runs
        QVERIFY(reconnector->attemptInFlight());
        ep.set(false, SIO_NODEVICE);   // it is refused at last
        QTRY_VERIFY_WITH_TIMEOUT(!reconnector->attemptInFlight(), 5000);
        run(990);
        QCOMPARE(ep.begun() - connectsBefore, 1);
        run(20);
        QCOMPARE(ep.begun() - connectsBefore, 2);   // a second after the last one ended
        QVERIFY(reconnector->retrying());
        QVERIFY(!stale);
        QCOMPARE(r.combo("ComboPort")->currentText(), url);
        QCOMPARE(r.stored("Endpoint"), url);
        return;
    }
    // The operator stops while an attempt is connecting; it connects afterwards.
    ep.set(true, SIO_OK);
    run(1000);
    QTRY_COMPARE_WITH_TIMEOUT(ep.begun() - connectsBefore, 1, 5000);
    QVERIFY(reconnector->attemptInFlight());
    if (how == QLatin1String("F5")) liveAction(r)->trigger();
    else if (how == QLatin1String("close")) r.click("cmdClosePort");
    else r.w->close();
    QVERIFY(!reconnector->retrying());
    QVERIFY(!reconnector->attemptInFlight());
    // Only its thread holds the given-up link now: once the link is gone, the
    // thread has handed its outcome to the event loop, which then takes it.
    const int gone = ep.linksGone();
    ep.set(false, SIO_OK);
    QTRY_VERIFY_WITH_TIMEOUT(ep.linksGone() > gone, 5000);
    QCoreApplication::sendPostedEvents();
    r.clock.advance(5000);
    QCoreApplication::sendPostedEvents();
    QCOMPARE(ep.begun() - connectsBefore, 1);
    QCOMPARE(ep.io.count("open", 1), opensBefore);
    QVERIFY(!ep.io.isOpen(1));
    QVERIFY(!r.live().running());
    QVERIFY(!monitorHas(r, "已重新打开"));
    if (how != QLatin1String("window")) {
        QVERIFY(r.monitor()->toPlainText().contains(url + u(": 不再重新打开")));
        QVERIFY(r.button("cmdOpenPort")->isEnabled());
        QVERIFY(!liveAction(r)->isChecked());
        QVERIFY(::statusLine(r).text().startsWith(u("未连接")));
        QCOMPARE(r.combo("ComboPort")->currentText(), url);
    }
    QCOMPARE(r.stored("Endpoint"), url);
}

QTEST_MAIN(TestFrmMainReconnect)
#include "test_frmmain_reconnect.moc"
