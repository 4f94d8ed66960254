// The connection's settings keys and the 连接设置 dialog: good and bad stored
// values (each bad one ignored with one line), the recent endpoints, and what
// the dialog's OK takes.
#include "Connection.h"
#include "ConnectionDialog.h"
#include "PortSettings.h"
#include "UiText.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

// Exercises the connection in three places: settings keys read from and written to a file, the
// endpoint URL parser, and the dialog that turns typed fields into a connection. The table-driven
// tests pair a _data slot with the slot that runs once per row, so a case is added or changed in
// the table. Settings tests each work on a file of their own, and a refused value must leave its
// default in place and add to the problem list. The URL text is what joins the parts: settings
// store it, the parser reads it, and the dialog's result is checked through it.
class TestConnection : public QObject {
    Q_OBJECT
private slots:
    void storedValues_data();
    void storedValues();
    void writtenAndReadBack();
    void recentKeepsFive();
    void urls_data();
    void urls();
    void dialog_data();
    void dialog();

private:
    // Holds the settings files of the whole run and is deleted together with the test object.
    QTemporaryDir m_dir;
    // The counter gives each call a new path (s1.conf, s2.conf and so on), so no row reads keys
    // left by another. The file object is destroyed on return, which flushes and closes it before
    // the caller opens the path.
    QString fileWith(const QByteArray& config) {
        static int n = 0;
        const QString path = m_dir.filePath(QStringLiteral("s%1.conf").arg(++n));
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write("[Config]\n" + config);
        return path;
    }
};

// The defaults to expect where a key is missing or refused are an empty endpoint, station 0 and a
// timeout of 3000 ms. The last column counts the problem lines.
void TestConnection::storedValues_data() {
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<int>("station");
    QTest::addColumn<int>("netTimeout");
    QTest::addColumn<QStringList>("recent");
    QTest::addColumn<int>("problems");
    const QStringList none;
    // A file with just the serial keys yields the defaults and no complaint: a missing key is no
    // problem, unlike a bad one.
    QTest::newRow("old file") << QByteArray("ComPort=2\nBaudrate=3\n") << QString() << 0 << 3000 << none << 0;
    QTest::newRow("empty endpoint") << QByteArray("Endpoint=\n") << QString() << 0 << 3000 << none << 0;
    QTest::newRow("device server") << QByteArray("Endpoint=tcp://192.168.1.20:4001\nStation=5\n")
                                   << u("tcp://192.168.1.20:4001") << 5 << 3000 << none << 0;
    QTest::newRow("gateway, default port")
        << QByteArray("Endpoint=modbus-tcp://gw\n") << u("modbus-tcp://gw:502") << 0 << 3000 << none << 0;
    QTest::newRow("ipv6") << QByteArray("Endpoint=\"tcp://[::1]:5020\"\n") << u("tcp://[::1]:5020") << 0 << 3000 << none
                          << 0;
    // 247 is the highest station taken, as 248 is refused in the last row. A stored timeout of 0
    // is a value in its own right and must not be replaced by 3000.
    QTest::newRow("station 247, timeout 0")
        << QByteArray("Station=247\nNetTimeout=0\n") << QString() << 247 << 0 << none << 0;
    QTest::newRow("station 300") << QByteArray("Station=300\n") << QString() << 0 << 3000 << none << 1;
    QTest::newRow("station -1") << QByteArray("Station=-1\n") << QString() << 0 << 3000 << none << 1;
    QTest::newRow("station text") << QByteArray("Station=five\n") << QString() << 0 << 3000 << none << 1;
    // Twenty digits exceed even an unsigned 64-bit integer, so the number must be reported instead
    // of wrapping into the valid range.
    QTest::newRow("station huge") << QByteArray("Station=99999999999999999999\n") << QString() << 0 << 3000 << none
                                  << 1;
    // A timeout that is too long falls back to 3000; it is not cut down to the nearest permitted
    // value.
    QTest::newRow("timeout too long") << QByteArray("NetTimeout=600001\n") << QString() << 0 << 3000 << none << 1;
    QTest::newRow("url does not parse") << QByteArray("Endpoint=tcp://host\n") << QString() << 0 << 3000 << none << 1;
    QTest::newRow("bare ipv6") << QByteArray("Endpoint=modbus-tcp://::1\n") << QString() << 0 << 3000 << none << 1;
    QTest::newRow("port 0") << QByteArray("Endpoint=tcp://h:0\n") << QString() << 0 << 3000 << none << 1;
    QTest::newRow("COM name") << QByteArray("Endpoint=COM3\n") << QString() << 0 << 3000 << none << 1;
    // The endpoint is about 100000 characters long, so its problem line meets the length limit in
    // storedValues() only if the value is not quoted in full.
    QTest::newRow("huge string") << "Endpoint=tcp://" + QByteArray(100000, 'a') + ":1\n"
                                 << QString() << 0 << 3000 << none << 1;
    // Entry 2 is dropped with the one problem line. Entry 3 repeats entry 1 and goes without a
    // line, and the missing entry 4 does not end the list, so entry 5 still follows.
    QTest::newRow("recent, bad ones dropped")
        << QByteArray("RecentEndpoint1=tcp://a:1\nRecentEndpoint2=nonsense\nRecentEndpoint3=tcp://a:1\n"
                      "RecentEndpoint5=modbus-tcp://b:1502\n")
        << QString() << 0 << 3000 << QStringList{u("tcp://a:1"), u("modbus-tcp://b:1502")} << 1;
    // Each bad key is reported by itself: one refusal must not stop the reading of the next, hence
    // four lines.
    QTest::newRow("every key bad") << QByteArray("Endpoint=x\nStation=248\nNetTimeout=x\nRecentEndpoint1=y\n")
                                   << QString() << 0 << 3000 << none << 4;
}

// Reads one file per row and compares the fields with the columns. Problem lines are checked for
// number and form, not for wording.
void TestConnection::storedValues() {
    QFETCH(QByteArray, config);
    const StoredConnection c = readStoredConnection(fileWith(config));
    QTEST(c.endpoint, "endpoint");
    QTEST(c.station, "station");
    QTEST(c.netTimeoutMs, "netTimeout");
    QTEST(c.recent, "recent");
    QTEST(int(c.problems.size()), "problems");
    for (const QString& line : c.problems)
        QVERIFY2(line.size() < 200 && !line.contains(QLatin1Char('\n')), qPrintable(line));
}

// Writes into a file that already holds the serial keys, so the test covers both the round trip
// and the survival of keys the connection does not own.
void TestConnection::writtenAndReadBack() {
    const QString file = fileWith("ComPort=1\nBaudrate=4\n");
    StoredConnection c;
    c.endpoint = u("modbus-tcp://10.0.0.7:502");
    c.station = 17;
    c.netTimeoutMs = 750;
    c.recent = {c.endpoint, u("tcp://h:4001")};
    writeStoredConnection(file, c);
    const StoredConnection back = readStoredConnection(file);
    QCOMPARE(back.endpoint, c.endpoint);
    QCOMPARE(back.station, 17);
    QCOMPARE(back.netTimeoutMs, 750);
    QCOMPARE(back.recent, c.recent);
    QVERIFY(back.problems.isEmpty());
    const StoredPort port = readStoredPort(file);   // the older keys keep their values
    // The fallback -9 differs from both stored numbers, so a key lost in writing fails the
    // comparison.
    QCOMPARE(port.port.value_or(-9), 1LL);
    QCOMPARE(port.baud.value_or(-9), 4LL);
}

// Adds seven endpoints one after another. The newest stands first, so h:7 leads and h:1 and h:2
// have dropped off the end.
void TestConnection::recentKeepsFive() {
    QStringList recent;
    for (int i = 1; i <= 7; ++i) recent = rememberEndpoint(recent, QStringLiteral("tcp://h:%1").arg(i));
    QCOMPARE(recent, (QStringList{u("tcp://h:7"), u("tcp://h:6"), u("tcp://h:5"), u("tcp://h:4"), u("tcp://h:3")}));
    // h:4 moves from fourth place to the front and the others close up behind it, so the list
    // stays at five and loses nothing.
    recent = rememberEndpoint(recent, u("tcp://h:4"));   // opened again: first, once
    QCOMPARE(recent, (QStringList{u("tcp://h:4"), u("tcp://h:7"), u("tcp://h:6"), u("tcp://h:5"), u("tcp://h:3")}));
}

void TestConnection::urls_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("kind");   // -1: not an endpoint
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::newRow("device server") << u("tcp://192.168.1.20:4001") << int(Connection::DeviceServer) << u("192.168.1.20")
                                   << 4001;
    QTest::newRow("gateway") << u("modbus-tcp://gw:1502") << int(Connection::Gateway) << u("gw") << 1502;
    QTest::newRow("gateway 502") << u("modbus-tcp://gw") << int(Connection::Gateway) << u("gw") << 502;
    // The brackets belong to the URL and not to the host: the host is kept as fe80::1 and url()
    // has to put them back.
    QTest::newRow("ipv6") << u("tcp://[fe80::1]:7") << int(Connection::DeviceServer) << u("fe80::1") << 7;
    QTest::newRow("no port") << u("tcp://h") << -1 << QString() << 0;
    // One more than a 16-bit port can hold; cut to 16 bits it would turn into port 0.
    QTest::newRow("port 65536") << u("tcp://h:65536") << -1 << QString() << 0;
    QTest::newRow("no host") << u("tcp://:80") << -1 << QString() << 0;
    QTest::newRow("other scheme") << u("udp://h:1") << -1 << QString() << 0;
}

void TestConnection::urls() {
    QFETCH(QString, url);
    QFETCH(int, kind);
    const std::optional<Connection> c = Connection::fromUrl(url);
    QCOMPARE(c.has_value(), kind >= 0);
    // For refused URLs the absence of a result is the whole check; their host and port columns are
    // fillers.
    if (!c) return;
    QCOMPARE(int(c->kind), kind);
    QTEST(c->host, "host");
    QTEST(c->tcpPort, "port");
    QCOMPARE(Connection::fromUrl(c->url())->url(), c->url());   // the URL written reads back the same
}

void TestConnection::dialog_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("station");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("url");
    // A serial connection has no URL, so the host and port fields play no part, but the station
    // must still come through.
    QTest::newRow("serial, station 5") << int(Connection::Serial) << QString() << 4001 << 5 << true << QString();
    QTest::newRow("device server") << int(Connection::DeviceServer) << u(" 192.168.1.20 ") << 4001 << 0 << true
                                   << u("tcp://192.168.1.20:4001");
    QTest::newRow("gateway") << int(Connection::Gateway) << u("gw.local") << 502 << 247 << true
                             << u("modbus-tcp://gw.local:502");
    QTest::newRow("ipv6 in brackets") << int(Connection::Gateway) << u("[::1]") << 1502 << 5 << true
                                      << u("modbus-tcp://[::1]:1502");
    // An IPv6 address typed without brackets gains them in the URL, where its colons would
    // otherwise run into the port.
    QTest::newRow("ipv6 bare") << int(Connection::DeviceServer) << u("::1") << 5020 << 0 << true
                               << u("tcp://[::1]:5020");
    QTest::newRow("no host") << int(Connection::DeviceServer) << u("  ") << 4001 << 0 << false << QString();
    QTest::newRow("host with a space") << int(Connection::DeviceServer) << u("my host") << 4001 << 0 << false
                                       << QString();
    // A colon alone does not decide: ::1 above is a valid address, while gw:502 repeats what the
    // port field is for and is refused.
    QTest::newRow("host with a port") << int(Connection::Gateway) << u("gw:502") << 502 << 0 << false << QString();
    QTest::newRow("url as host") << int(Connection::DeviceServer) << u("tcp://h") << 4001 << 0 << false << QString();
}

// Fills the fields by object name and calls accept() directly, so no event loop or visible window
// is needed. A refused accept() leaves the result at its initial value, which is not Accepted.
void TestConnection::dialog() {
    QFETCH(int, kind);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(int, station);
    QFETCH(bool, accepted);
    ConnectionDialog d(Connection{});
    auto* kinds = d.findChild<QComboBox*>(QStringLiteral("kind"));
    // Looks the entry up by its stored kind, so the order of the list may change without breaking
    // the test.
    kinds->setCurrentIndex(kinds->findData(kind));
    d.findChild<QLineEdit*>(QStringLiteral("host"))->setText(host);
    d.findChild<QSpinBox*>(QStringLiteral("tcpPort"))->setValue(port);
    d.findChild<QSpinBox*>(QStringLiteral("station"))->setValue(station);
    d.accept();
    QCOMPARE(d.result() == QDialog::Accepted, accepted);
    // The problem text and the result must agree: text exactly when the input was refused.
    QCOMPARE(d.problem().isEmpty(), accepted);
    if (!accepted) {
        QVERIFY(!d.findChild<QLabel*>(QStringLiteral("problem"))->text().isEmpty());
        return;
    }
    QCOMPARE(d.connection().station, station);
    QTEST(d.connection().url(), "url");
}

QTEST_MAIN(TestConnection)
#include "test_connection.moc"
