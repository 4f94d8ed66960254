// The monitor's lines for the frames exchanged: sent, failed, received, and
// the line after an exception reply in both languages.
#include "Bytes.h"
#include "MonitorLines.h"
#include "PortLayer.h"

#include <QtTest>

// Compares whole lines from MonitorLines for a frame sent, a frame received and an exception
// reply, so spacing, line break and digit format all count. Qt runs sent() and exception() once
// for each row that the matching _data slot adds, and the columns are fetched by name. The outcome
// of a write comes in as a plain number, either a byte count or an error code.
class TestMonitorLines : public QObject {
    Q_OBJECT
private slots:
    void sent_data();
    void sent();
    void received();
    void exception_data();
    void exception();
};

void TestMonitorLines::sent_data() {
    QTest::addColumn<int>("written");
    QTest::addColumn<QString>("line");
    // Two bytes longer than the six spelled out in sent(): 45 D7 is added on the way, so a whole
    // frame counts 8 bytes.
    const QString hex = QStringLiteral("00 03 00 3C 00 01 45 D7");
    QTest::newRow("whole frame") << 8 << u("发送: \r\n") + hex;
    // A count above the frame's 8 bytes still reads as sent; only a smaller one is a failure.
    QTest::newRow("more than asked") << 9 << u("发送: \r\n") + hex;
    QTest::newRow("part") << 3 << u("发送失败: \r\n") + hex + u(" (只写出 3 字节)");
    // Zero is a short write that shows its count, not one of the error codes below.
    QTest::newRow("nothing") << 0 << u("发送失败: \r\n") + hex + u(" (只写出 0 字节)");
    // This code and the next three share one text. A timeout has its own, and SIO_FAIL gets the
    // general one.
    QTest::newRow("hang-up") << int(SIO_HANGUP) << u("发送失败: \r\n") + hex + u(" (设备已断开)");
    QTest::newRow("no device") << int(SIO_NODEVICE) << u("发送失败: \r\n") + hex + u(" (设备已断开)");
    QTest::newRow("not open") << int(SIO_NOTOPEN) << u("发送失败: \r\n") + hex + u(" (设备已断开)");
    QTest::newRow("bad port") << int(SIO_BADPORT) << u("发送失败: \r\n") + hex + u(" (设备已断开)");
    QTest::newRow("timeout") << int(SIO_TIMEOUT) << u("发送失败: \r\n") + hex + u(" (写超时)");
    QTest::newRow("other error") << int(SIO_FAIL) << u("发送失败: \r\n") + hex + u(" (写入出错)");
}

void TestMonitorLines::sent() {
    QFETCH(int, written);
    QFETCH(QString, line);
    QCOMPARE(MonitorLines::sent(frameOf("00 03 00 3C 00 01"), written), line);
}

void TestMonitorLines::received() {
    QCOMPARE(MonitorLines::received(bytesOf("00 03 02")), u("接收: \r\n00 03 02"));
    QCOMPARE(MonitorLines::received({}), u("接收: \r\n"));
}

void TestMonitorLines::exception_data() {
    QTest::addColumn<int>("function");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("english");
    QTest::addColumn<QString>("line");
    QTest::newRow("02, Chinese") << 3 << 2 << false << u("异常应答: 功能码 03, 异常码 02 (非法数据地址)");
    QTest::newRow("02, English") << 3 << 2 << true << u("异常应答: 功能码 03, 异常码 02 (illegal data address)");
    // Both numbers are two hex digits: 0x0B reads 0B, where decimal would give 11.
    QTest::newRow("0B in capitals") << 6 << 0x0B << false << u("异常应答: 功能码 06, 异常码 0B (网关目标设备响应失败)");
    QTest::newRow("no name") << 3 << 7 << false << u("异常应答: 功能码 03, 异常码 07");
    // The flag changes only the name in brackets, so a code without a name gives the same line in
    // both languages.
    QTest::newRow("no name, English") << 3 << 7 << true << u("异常应答: 功能码 03, 异常码 07");
    // Every code of the exception table is named; any other ends after its number.
    QTest::newRow("06, 01") << 0x06 << 0x01 << false << u("异常应答: 功能码 06, 异常码 01 (非法功能)");
    QTest::newRow("03, 03") << 0x03 << 0x03 << false << u("异常应答: 功能码 03, 异常码 03 (非法数据值)");
    QTest::newRow("03, 04") << 0x03 << 0x04 << false << u("异常应答: 功能码 03, 异常码 04 (从站设备故障)");
    QTest::newRow("03, 05") << 0x03 << 0x05 << false << u("异常应答: 功能码 03, 异常码 05 (确认)");
    QTest::newRow("06, 06") << 0x06 << 0x06 << false << u("异常应答: 功能码 06, 异常码 06 (从站设备忙)");
    QTest::newRow("03, 08") << 0x03 << 0x08 << false << u("异常应答: 功能码 03, 异常码 08 (存储奇偶性差错)");
    QTest::newRow("03, 0A") << 0x03 << 0x0A << false << u("异常应答: 功能码 03, 异常码 0A (网关路径不可用)");
    QTest::newRow("03, 0B") << 0x03 << 0x0B << false << u("异常应答: 功能码 03, 异常码 0B (网关目标设备响应失败)");
    QTest::newRow("10, FF: no name") << 0x10 << 0xFF << false << u("异常应答: 功能码 10, 异常码 FF");
}

void TestMonitorLines::exception() {
    QFETCH(int, function);
    QFETCH(int, code);
    QFETCH(bool, english);
    QFETCH(QString, line);
    QCOMPARE(MonitorLines::exception(function, code, english), line);
}

QTEST_MAIN(TestMonitorLines)
#include "test_monitorlines.moc"
