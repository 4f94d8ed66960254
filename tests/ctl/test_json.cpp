// tq38ctl's JSON writer against Qt's indented JSON text, byte for byte.
#include "Json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using ctl::Json;

class TestJson : public QObject {
    Q_OBJECT
private slots:
    void sameTextAsQt_data();
    void sameTextAsQt();
    void nestedDocument();
};

void TestJson::sameTextAsQt_data() {
    // The column holds bytes, not a QString, so that invalid UTF-8 reaches the writer unchanged.
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("plain") << QByteArray("COM3");
    QTest::newRow("empty") << QByteArray("");
    QTest::newRow("quote and backslash") << QByteArray("a \"b\" \\c");
    // JSON requires escapes below 0x20; 0x7F lies outside that range.
    QTest::newRow("controls") << QByteArray("\b\f\n\r\t\x01\x1f\x7f", 8);
    QTest::newRow("utf-8") << QByteArray("\xe6\x8e\xa5\xe6\x94\xb6 \xc3\xa9");
    QTest::newRow("not utf-8") << QByteArray("/dev/tty\xff\xfe"
                                             "x");
    // The text ends after two bytes of a three-byte sequence, so a decoder must not read past the
    // end.
    QTest::newRow("cut sequence") << QByteArray("ab\xe6\x8e");
    // The explicit length keeps the bytes after the NUL, as the size given to std::string does
    // below.
    QTest::newRow("nul") << QByteArray("a\0b", 3);
}

// A string, a number, a boolean, null and empty containers in one object.
void TestJson::sameTextAsQt() {
    QFETCH(QByteArray, text);
    const std::string s(text.constData(), static_cast<std::size_t>(text.size()));
    Json j = Json::object();
    j["text"] = s;
    j["n"] = -42;
    // 2 to the power 40 needs more than 32 bits, yet a double holds it exactly.
    j["big"] = static_cast<std::int64_t>(1) << 40;
    j["yes"] = true;
    j["no"] = false;
    j["none"] = Json();
    j["list"] = Json::array();
    j["map"] = Json::object();
    QJsonObject q;
    // Qt decodes the bytes as UTF-8 and replaces invalid ones, which sets the text the writer must
    // match.
    q["text"] = QString::fromStdString(s);
    q["n"] = -42;
    q["big"] = static_cast<qint64>(1) << 40;
    q["yes"] = true;
    q["no"] = false;
    q["none"] = QJsonValue();
    q["list"] = QJsonArray();
    q["map"] = QJsonObject();
    // QJsonObject writes its keys sorted, so "big" comes first although "text" was set first.
    QCOMPARE(QByteArray::fromStdString(j.dump()), QJsonDocument(q).toJson(QJsonDocument::Indented));
}

// Objects in arrays in objects, keys given out of order.
void TestJson::nestedDocument() {
    Json j = Json::object();
    Json steps = Json::array();
    QJsonObject q;
    QJsonArray qsteps;
    for (int i = 0; i < 3; ++i) {
        Json s = Json::object();
        s["time"] = "t" + std::to_string(i);
        s["pass"] = i != 1;
        s["channel"] = "relay " + std::to_string(i);
        steps.append(s);
        QJsonObject qs;
        qs["time"] = QString("t%1").arg(i);
        qs["pass"] = i != 1;
        qs["channel"] = QString("relay %1").arg(i);
        qsteps.append(qs);
    }
    j["steps"] = steps;
    j["command"] = "test";
    // "channels" was not set before, so indexing it must create the object, and the next line must
    // add to that same object.
    j["channels"]["relay 2"] = "FAIL";
    j["channels"]["input 1"] = "PASS";
    Json states = Json::array();
    states.append("on");
    states.append("off");
    j["relays"] = states;
    q["steps"] = qsteps;
    q["command"] = "test";
    q["channels"] = QJsonObject{{"relay 2", "FAIL"}, {"input 1", "PASS"}};
    q["relays"] = QJsonArray{"on", "off"};
    // Compares the whole text, so indentation at each depth, commas and key order count as well as
    // the values.
    QCOMPARE(QByteArray::fromStdString(j.dump()), QJsonDocument(q).toJson(QJsonDocument::Indented));
}

QTEST_GUILESS_MAIN(TestJson)
#include "test_json.moc"
