// The main window on simulated time: the status line.
#include "FrmMainRig.h"

#include "ReplyView.h"
#include "StatusLine.h"

#include <QAction>

namespace {

QAction* liveAction(const Rig& r) { return r.w->findChild<QAction*>(QStringLiteral("actionLive")); }
StatusLine& statusLine(const Rig& r) { return r.part<StatusLine>("statusLine"); }
bool monitorHas(const Rig& r, const char* text) { return r.monitor()->toPlainText().contains(u(text)); }

}   // namespace

class TestFrmMainReconnect : public QObject {
    Q_OBJECT
private slots:
    void statusLine();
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

QTEST_MAIN(TestFrmMainReconnect)
#include "test_frmmain_reconnect.moc"
