// The main window on simulated time: the status line, and live reading that
// rides out a device gone.
#include "FrmMainRig.h"

#include "ReplyView.h"
#include "StatusLine.h"

#include <QAction>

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

}   // namespace

class TestFrmMainReconnect : public QObject {
    Q_OBJECT
private slots:
    void statusLine();
    void reconnect();
    void stopRetrying_data();
    void stopRetrying();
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

QTEST_MAIN(TestFrmMainReconnect)
#include "test_frmmain_reconnect.moc"
