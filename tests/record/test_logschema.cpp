// The log's lines: which events give which lines, and the CSV and JSON text
// of each, in a fixed time zone.
#include <QtTest>

#include <cstdlib>
#include <ctime>

#include "LocalTime.h"
#include "LogSchema.h"
#include "RecordScript.h"

using namespace record;

namespace {

// 2026-01-01T00:00:00Z
constexpr qint64 kBase = 1767225600000;

// The C library rereads TZ when tzset is called, so the two calls belong together. In the POSIX
// form the sign counts hours west of UTC: "CST-8" is eight hours east and prints as +08:00,
// "EST5EDT" is five hours west in winter.
void setZone(const char* tz) {
    qputenv("TZ", tz);
    tzset();
}

// One composer is fed the whole script, because a line depends on earlier events: the last known
// levels, the failed rounds counted so far and the start of an offline gap. An event may give no
// record, one or several; their lines are joined in order.
QString csvOf(const QString& script) {
    LogComposer composer;
    QString out;
    for (const Event& e : eventsOf(script, kBase))
        for (const LogRecord& r : composer.feed(e)) out += QString::fromStdString(FormatCsv(r));
    return out;
}

}   // namespace

class TestLogSchema : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this before each test function and each data row, so a zone set by a localTime
    // row doesn't reach the tests with +08:00 in their expected text.
    void init() { setZone("CST-8"); }
    void cleanupTestCase() { qunsetenv("TZ"); }

    void localTime_data() {
        QTest::addColumn<QString>("tz");
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("UTC") << "UTC0" << kBase << "2026-01-01T00:00:00.000+00:00";
        // 57600123 ms is 16 h and 123 ms. With the eight hours of the zone that makes 24 h, so the
        // local date moves on to January 2 while UTC is still on January 1.
        QTest::newRow("east, the day after") << "CST-8" << kBase + 57600123 << "2026-01-02T00:00:00.123+08:00";
        QTest::newRow("half an hour") << "IST-5:30" << kBase + 999 << "2026-01-01T05:30:00.999+05:30";
        QTest::newRow("west, the day before") << "EST5EDT" << kBase + 1 << "2025-12-31T19:00:00.001-05:00";
        // The rule in the zone string starts summer time on the second Sunday of March and ends it
        // on the first Sunday of November. 180 days after January 1 is June 30, 00:00 UTC; at four
        // hours west that is 20:00 on June 29.
        QTest::newRow("west, summer time") << "EST5EDT,M3.2.0,M11.1.0" << kBase + 180LL * 86400000 << "2026-06-29T20:00:00.000-04:00";
    }
    void localTime() {
        QFETCH(QString, tz);
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        setZone(tz.toLatin1().constData());
        QCOMPARE(QString::fromStdString(IsoLocalMs(ms)), text);
    }

    // The header fixes the names and the order of the 19 columns. The expected lines below rely on
    // it, since an empty field is recognised just by its place between the commas.
    void header() {
        QCOMPARE(QString::fromStdString(CsvHeader()),
                 QString("schema,time,event,endpoint,station,IN1,IN2,IN3,IN4,RY1,RY2,RY3,RY4,RY5,RY6,changed,count,"
                         "duration_ms,detail\n"));
    }

    void lines_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("csv");
        // The script's time 0 is kBase, midnight UTC, which is 08:00 in the zone that init sets.
        const QString t0 = "2026-01-01T08:00:00.000+08:00";
        // The first answer gives a state line with the levels and nothing under changed. Later
        // answers are compared with the last levels: the one at 200 names IN2 and RY6, separated
        // by a space, and the equal one at 300 gives no line.
        QTest::newRow("start, first answer, a change, no change, stop")
            << "0 start COM3 0; 100 ans 1000000000; 200 ans 1100000001; 300 ans 1100000001; 400 stop"
            << "1," + t0 + ",start,COM3,0,,,,,,,,,,,,,,\n"
               "1,2026-01-01T08:00:00.100+08:00,state,,,1,0,0,0,0,0,0,0,0,0,,,,\n"
               "1,2026-01-01T08:00:00.200+08:00,change,,,1,1,0,0,0,0,0,0,0,1,IN2 RY6,,,\n"
               "1,2026-01-01T08:00:00.400+08:00,stop,,,,,,,,,,,,,,,,\n";
        // Only the first failure of an outage gives a line, with its reason. The outage ends at
        // the next answer: three rounds, 400 - 100 = 300 ms, written before the state line of that
        // answer. A stop also ends an open outage, here one round and 600 - 500 = 100 ms, before
        // its own line.
        QTest::newRow("failed rounds collapse per outage")
            << "0 start tcp://10.0.0.5:4001 7; 100 fail no answer; 200 fail; 300 fail; 400 ans 0000000000; 500 fail bad CRC; 600 stop"
            << "1," + t0 + ",start,tcp://10.0.0.5:4001,7,,,,,,,,,,,,,,\n"
               "1,2026-01-01T08:00:00.100+08:00,failed,,,,,,,,,,,,,,,,no answer\n"
               "1,2026-01-01T08:00:00.400+08:00,failed_end,,,,,,,,,,,,,,3,300,\n"
               "1,2026-01-01T08:00:00.400+08:00,state,,,0,0,0,0,0,0,0,0,0,0,,,,\n"
               "1,2026-01-01T08:00:00.500+08:00,failed,,,,,,,,,,,,,,,,bad CRC\n"
               "1,2026-01-01T08:00:00.600+08:00,failed_end,,,,,,,,,,,,,,1,100,\n"
               "1,2026-01-01T08:00:00.600+08:00,stop,,,,,,,,,,,,,,,,\n";
        // Going offline first closes the outage begun at 200. The second off at 350 gives no line
        // and doesn't restart the gap, so the reconnect reports 1300 - 300 = 1000 ms. The levels
        // from before the gap are kept, which makes the answer at 1400 a change of IN1 and not a
        // new state.
        QTest::newRow("offline gap and reconnect; a change across it")
            << "0 start; 100 ans 1000000000; 200 fail; 300 off; 350 off; 1300 back; 1400 ans 0000000000"
            << "1," + t0 + ",start,COM3,0,,,,,,,,,,,,,,\n"
               "1,2026-01-01T08:00:00.100+08:00,state,,,1,0,0,0,0,0,0,0,0,0,,,,\n"
               "1,2026-01-01T08:00:00.200+08:00,failed,,,,,,,,,,,,,,,,no answer\n"
               "1,2026-01-01T08:00:00.300+08:00,failed_end,,,,,,,,,,,,,,1,100,\n"
               "1,2026-01-01T08:00:00.300+08:00,offline,,,,,,,,,,,,,,,,the device is gone\n"
               "1,2026-01-01T08:00:01.300+08:00,reconnect,,,,,,,,,,,,,,,1000,\n"
               "1,2026-01-01T08:00:01.400+08:00,change,,,0,0,0,0,0,0,0,0,0,0,IN1,,,\n";
        QTest::newRow("a partial answer keeps the last levels")
            << "0 start; 100 ans 1111000000; 200 ans ?0??000000"
            << "1," + t0 + ",start,COM3,0,,,,,,,,,,,,,,\n"
               "1,2026-01-01T08:00:00.100+08:00,state,,,1,1,1,1,0,0,0,0,0,0,,,,\n"
               "1,2026-01-01T08:00:00.200+08:00,change,,,1,0,1,1,0,0,0,0,0,0,IN2,,,\n";
        // The line break becomes a space, so a record stays on one line of the file. The field is
        // then put in quotes, with the quotes inside it doubled.
        QTest::newRow("a comma, a quote and a line break in a reason")
            << "0 start; 100 fail timeout, \"late\"\nanswer"
            << "1," + t0 + ",start,COM3,0,,,,,,,,,,,,,,\n"
               "1,2026-01-01T08:00:00.100+08:00,failed,,,,,,,,,,,,,,,,\"timeout, \"\"late\"\" answer\"\n";
    }
    void lines() {
        QFETCH(QString, script);
        QFETCH(QString, csv);
        QCOMPARE(csvOf(script), csv);
    }

    void json() {
        LogComposer composer;
        QStringList lines;
        for (const Event& e : eventsOf("0 start COM3 0; 100 ans 1000000001; 200 fail \"x\"\\y", kBase))
            for (const LogRecord& r : composer.feed(e)) lines << QString::fromStdString(FormatJson(r));
        QCOMPARE(lines.size(), 3);
        // A field without a value is null and its key is still written. Station 0 is a real value
        // and must not turn into null.
        QCOMPARE(lines[0], QString("{\"schema\":1,\"time\":\"2026-01-01T08:00:00.000+08:00\",\"event\":\"start\","
                                   "\"endpoint\":\"COM3\",\"station\":0,\"IN1\":null,\"IN2\":null,\"IN3\":null,"
                                   "\"IN4\":null,\"RY1\":null,\"RY2\":null,\"RY3\":null,\"RY4\":null,\"RY5\":null,"
                                   "\"RY6\":null,\"changed\":null,\"count\":null,\"duration_ms\":null,\"detail\":null}\n"));
        QVERIFY(lines[1].contains("\"event\":\"state\",\"endpoint\":null,\"station\":null,\"IN1\":1,\"IN2\":0,"));
        QVERIFY(lines[1].contains("\"RY6\":1,"));
        // The reason "x"\y holds two quotes and a backslash; each gets a backslash in front, so a
        // JSON reader gets the same text back.
        QVERIFY(lines[2].endsWith("\"detail\":\"\\\"x\\\"\\\\y\"}\n"));
        // Each line is one JSON object.
        for (const QString& l : lines) {
            QJsonParseError err;
            const QJsonDocument d = QJsonDocument::fromJson(l.toUtf8(), &err);
            QCOMPARE(err.error, QJsonParseError::NoError);
            QVERIFY(d.isObject());
            // The key count is compared with LogFields, so a field left out of the JSON text shows
            // up here even where the text checks above don't look.
            QCOMPARE(d.object().keys().size(), int(LogFields().size()));
        }
    }

    // Device text may not be valid UTF-8, but the JSON must be. Each of the bytes ff and fe
    // becomes one question mark, the valid three-byte character stays as it is, and the tab and
    // the 01 byte become a space each.
    void badBytesBecomeValidText() {
        LogRecord r;
        r.timeMs = kBase;
        r.event = "failed";
        // A hex escape takes in all hex digits that follow it, so the space after \xfe is needed:
        // without it the b of "byte" would belong to the escape.
        r.detail = std::string("bad \xff\xfe byte, \xe6\x97\xa0 ok\t\x01");
        const std::string j = FormatJson(r);
        QVERIFY(QString::fromStdString(j).contains(QString::fromUtf8("\"bad ?? byte, \xe6\x97\xa0 ok  \"")));
        QJsonParseError err;
        QJsonDocument::fromJson(QByteArray::fromStdString(j), &err);
        QCOMPARE(err.error, QJsonParseError::NoError);
    }

    void formatByName_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("json");
        QTest::newRow("csv") << "/var/log/a.csv" << false;
        QTest::newRow("jsonl") << "a.jsonl" << true;
        QTest::newRow("JSONL upper") << "A.JSONL" << true;
        QTest::newRow("ndjson") << "a.ndjson" << true;
        QTest::newRow("json") << "a.json" << true;
        QTest::newRow("no extension") << "log" << false;
        QTest::newRow("txt") << "a.txt" << false;
    }
    // The extension is compared without regard to case, and a name with another extension or none
    // falls back to CSV. The ParseLogFormat checks don't depend on the row; an unknown name there
    // is refused instead of falling back.
    void formatByName() {
        QFETCH(QString, path);
        QFETCH(bool, json);
        QCOMPARE(LogFormatForPath(path.toStdString()) == LogFormat::JsonLines, json);
        LogFormat f;
        QVERIFY(ParseLogFormat("CSV", f) && f == LogFormat::Csv);
        QVERIFY(ParseLogFormat("jsonl", f) && f == LogFormat::JsonLines);
        QVERIFY(!ParseLogFormat("xml", f));
    }
};

// This main creates no application object; the tests need no event loop.
QTEST_APPLESS_MAIN(TestLogSchema)
#include "test_logschema.moc"
