// The certificate: its hash (SHA-256 against the standard's vectors, and the
// frames' hash recomputed from the JSON's own frames), the JSON's fields,
// the page's escaping and A4 layout, and names that never replace a file.
#include "Certificate.h"
#include "CertificateSample.h"
#include "Sha256.h"

#include <QtTest>

#include <fstream>
#include <sys/stat.h>

// Qt Test runs each private slot, and runs a slot once for every row of the slot that has its name
// plus _data. Apart from the hash and time tests, the tests work on SampleCertificate(), so its
// values and step order are repeated here as literals and both must change together.
class TestCertificate : public QObject {
    Q_OBJECT
private slots:
    void sha256_data();
    void sha256();
    void sha256InPieces();
    void json();
    void framesHashFromTheTrace();
    void html();
    void times_data();
    void times();
    void neverReplaces();
    void unwritableDirectory();
};

// The lengths matter because of the 64-byte block: the message, one 0x80 byte and an 8-byte length
// must together fill whole blocks.
void TestCertificate::sha256_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("digest");
    QTest::newRow("empty") << QByteArray() << "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    QTest::newRow("abc") << QByteArray("abc") << "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    QTest::newRow("two blocks") << QByteArray("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")
                                << "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1";
    // 55 + 1 + 8 = 64, so the padding ends exactly with the first block.
    QTest::newRow("55 bytes: padding fits")
        << QByteArray(55, 'a') << "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318";
    // 56 + 1 + 8 = 65, one byte too many for a block, so the length has to go into a second one.
    QTest::newRow("56 bytes: padding spills")
        << QByteArray(56, 'a') << "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a";
    // 1000000 bytes are exactly 15625 blocks of 64, so the padding gets a block of its own.
    QTest::newRow("a million a") << QByteArray(1000000, 'a')
                                 << "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";
}

void TestCertificate::sha256() {
    QFETCH(QByteArray, text);
    QFETCH(QString, digest);
    QCOMPARE(QString::fromStdString(Line::Sha256Hex(text.toStdString())), digest);
}

// Feeds 1000 bytes through add() in uneven pieces and expects the digest Qt computes for the
// whole, so bytes left over from one call must be carried into the next.
void TestCertificate::sha256InPieces() {
    QByteArray text(1000, '\0');
    // 7 is odd, so the low byte of i * 7 takes all 256 values before it repeats.
    for (int i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 7);
    Line::Sha256 h;
    // The sizes go 1, 14, 27 and on by 13 up to 105, then 21, 34 and so on, so the pieces end at
    // many offsets within a block. The last piece is cut to what is left: at 981 the size is 54,
    // but 19 bytes remain.
    for (int at = 0, n = 1; at < text.size(); at += n, n = n % 97 + 13)
        h.add(reinterpret_cast<const std::uint8_t*>(text.constData()) + at, std::min(n, int(text.size()) - at));
    QCOMPARE(QString::fromStdString(h.finishHex()),
             QString(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex()));
}

// Reads the text back through Qt's parser instead of comparing strings, so this test does not
// depend on spacing or the order of keys.
void TestCertificate::json() {
    const Line::CertificateData d = SampleCertificate();
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(Line::CertificateJson(d)), &err);
    QCOMPARE(err.error, QJsonParseError::NoError);
    const QJsonObject o = doc.object();
    QCOMPARE(o["schema"].toString(), "tq38-certificate/1");
    QCOMPARE(o["program"].toString(), "tq38ctl");
    QCOMPARE(o["version"].toString(), "1.0");
    QCOMPARE(o["time"].toString(), "2027-01-03T14:50:12+08:00");
    QCOMPARE(o["operator"].toString(), QString::fromUtf8("王工 <Wang> & \"QA\""));
    QCOMPARE(o["position"].toString(), QString::fromUtf8("柜 2, slot 3"));
    QCOMPARE(o["module"].toObject()["address"].toInt(), 5);
    QCOMPARE(o["module"].toObject()["rate"].toInt(), 19200);
    QCOMPARE(o["checked"].toBool(), true);
    QCOMPARE(o["pass"].toBool(), false);
    const QJsonArray steps = o["steps"].toArray();
    QCOMPARE(steps.size(), static_cast<int>(d.steps.size()));
    // Index 14 comes from 1 module step, 6 steps each for relays 1 and 2, and relay 3's switch on
    // at 13.
    const QJsonObject stuck = steps[14].toObject();   // relay 3 read back after switching on
    QCOMPARE(stuck["channel"].toString(), "relay 3");
    QCOMPARE(stuck["action"].toString(), "read back");
    QCOMPARE(stuck["got"].toString(), "off");
    QCOMPARE(stuck["pass"].toBool(), false);
    // A frame is written whole, its two CRC bytes included, as uppercase hex pairs with a space
    // between them.
    QCOMPARE(steps[0].toObject()["request"].toString(), "00 03 00 01 00 01 D4 1B");
    QCOMPARE(steps[0].toObject()["ms"].toInt(), 9);
    QVERIFY(steps[3].toObject()["ms"].isNull());   // no time measured
    QCOMPARE(steps[3].toObject()["reply"].toString(), "");
    // A control character in a text stays valid JSON.
    Line::CertificateData odd = d;
    // JSON allows a raw 0x01, a tab or a backslash in a string only when escaped; the parse must
    // give back the same five characters.
    odd.operatorName = std::string("a\x01\tb\\", 5);
    QCOMPARE(
        QJsonDocument::fromJson(QByteArray::fromStdString(Line::CertificateJson(odd))).object()["operator"].toString(),
        QString::fromLatin1("a\x01\tb\\", 5));
}

// The hash as a reader of the certificate recomputes it: the frames of the
// trace, in order, as one run of bytes.
void TestCertificate::framesHashFromTheTrace() {
    const Line::CertificateData d = SampleCertificate();
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(Line::CertificateJson(d))).object();
    QByteArray trace;
    int frames = 0;
    for (const QJsonValue& v : o["steps"].toArray()) {
        for (const char* key : {"request", "reply"}) {
            const QString hex = v.toObject()[key].toString();
            // A step without a reply adds no bytes and is not counted: the sample's 33 requests
            // and 25 replies make 58 frames.
            if (hex.isEmpty()) continue;
            // fromHex skips the spaces between the pairs.
            trace += QByteArray::fromHex(hex.toLatin1());
            ++frames;
        }
    }
    const QJsonObject f = o["frames"].toObject();
    QCOMPARE(f["sha256"].toString(), QString(QCryptographicHash::hash(trace, QCryptographicHash::Sha256).toHex()));
    QCOMPARE(f["count"].toInt(), frames);
    QCOMPARE(f["bytes"].toInt(), static_cast<int>(trace.size()));
    // A changed byte of one frame changes the hash.
    Line::CertificateData changed = d;
    // Step 5 is relay 1's read back after switching off, and byte 4 of its reply holds the relay's
    // state, so the flip turns 0 into 1.
    changed.steps[5].reply[4] ^= 1;
    QVERIFY(Line::FramesSha256(changed.steps) != Line::FramesSha256(d.steps));
}

void TestCertificate::html() {
    const QString page = QString::fromStdString(Line::CertificateHtml(SampleCertificate()));
    QVERIFY(page.contains("@page { size: A4;"));
    QVERIFY(page.contains("<meta charset=\"utf-8\">"));
    // Both languages in each heading, the verdict large, the operator escaped.
    for (const char* heading : {"TQ38 模块合格证</span> <span class=\"en\">TQ38 module certificate",
                                "模块</span> <span class=\"en\">Module</span>", "步骤</span> <span class=\"en\">Steps",
                                "记录</span> <span class=\"en\">Record", "操作员</span> <span class=\"en\">Operator"})
        QVERIFY2(page.contains(QString::fromUtf8(heading)), heading);
    QVERIFY(
        page.contains(QString::fromUtf8("class=\"verdict fail\" role=\"status\"><span class=\"zh\">不合格</span>")));
    // An ampersand replaced after the other characters would turn &lt; into &amp;lt; and fail
    // here.
    QVERIFY(page.contains(QString::fromUtf8("王工 &lt;Wang&gt; &amp; &quot;QA&quot;")));
    QVERIFY(!page.contains("<Wang>"));
    QVERIFY(!page.contains("<script"));
    // The page carries the same hash as the JSON, so a printed page can be matched with its trace.
    QVERIFY(page.contains(QString::fromStdString(Line::FramesSha256(SampleCertificate().steps))));
}

// Both texts are in local time; the ISO text states the offset and the file name's text leaves it
// out.
void TestCertificate::times_data() {
    QTest::addColumn<qlonglong>("epochMs");
    QTest::addColumn<int>("offset");
    QTest::addColumn<QString>("iso");
    QTest::addColumn<QString>("file");
    QTest::newRow("epoch") << 0LL << 0 << "1970-01-01T00:00:00+00:00"
                           << "19700101-000000";
    // 23:59:59 UTC on January 3 plus 480 minutes is 07:59:59 on January 4.
    QTest::newRow("east of UTC, the next day") << 1799020799000LL << 480 << "2027-01-04T07:59:59+08:00"
                                               << "20270104-075959";
    // Midnight UTC less 330 minutes is 18:30 on the day before. The offset must be printed as one
    // sign, 5 hours and 30 minutes; plain division and remainder would give -5 and -30.
    QTest::newRow("west of UTC, day before") << 1798934400000LL << -330 << "2027-01-02T18:30:00-05:30"
                                             << "20270102-183000";
    // The 999 ms are dropped, not rounded up to the next second.
    QTest::newRow("leap day") << 1709164800999LL << 0 << "2024-02-29T00:00:00+00:00"
                              << "20240229-000000";
}

void TestCertificate::times() {
    QFETCH(qlonglong, epochMs);
    QFETCH(int, offset);
    QFETCH(QString, iso);
    QFETCH(QString, file);
    const Line::CertTime t{epochMs, offset};
    QCOMPARE(QString::fromStdString(Line::IsoText(t)), iso);
    QCOMPARE(QString::fromStdString(Line::FileTimeText(t)), file);
    // The system's clock agrees with Qt's on the zone.
    const Line::CertTime now = Line::CertTime::Now();
    // CertTime keeps the offset in minutes and Qt gives seconds, hence the factor 60.
    QCOMPARE(now.utcOffsetMin * 60, QDateTime::fromMSecsSinceEpoch(now.epochMs).offsetFromUtc());
}

void TestCertificate::neverReplaces() {
    QTemporaryDir dir;
    const std::string d = dir.path().toStdString();
    const Line::CertificateData c = SampleCertificate();
    const std::string base = d + "/" + Line::CertificateBaseName(5, c.time, 1);
    // The name is the address padded to three digits, the local time and a counter.
    QCOMPARE(QString::fromStdString(base), dir.path() + "/A005-20270103-145012-1");
    // Someone's file holds the first name's page: it stays, and the pair takes the next counter.
    { std::ofstream(base + ".html") << "mine"; }
    const Line::WrittenCertificate first = Line::WriteCertificate(d, c);
    QCOMPARE(QString::fromStdString(first.problem), QString());
    QCOMPARE(QString::fromStdString(first.json), dir.path() + "/A005-20270103-145012-2.json");
    QCOMPARE(QString::fromStdString(first.html), dir.path() + "/A005-20270103-145012-2.html");
    // The same address and the same second again, so only the counter can keep the names apart.
    const Line::WrittenCertificate second = Line::WriteCertificate(d, c);
    QCOMPARE(QString::fromStdString(second.json), dir.path() + "/A005-20270103-145012-3.json");
    std::ifstream mine(base + ".html");
    std::string text;
    std::getline(mine, text);
    QCOMPARE(QString::fromStdString(text), "mine");
    // The JSON's name with counter 1 was free, yet no half of a pair may be left beside someone
    // else's page.
    QVERIFY(!QFile::exists(QString::fromStdString(base + ".json")));
    // Whole files, and nothing left beside them.
    QFile json(QString::fromStdString(first.json));
    QVERIFY(json.open(QIODevice::ReadOnly));
    QCOMPARE(json.readAll().toStdString(), Line::CertificateJson(c));
    // The test's own file and two pairs make 5.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 5);
}

void TestCertificate::unwritableDirectory() {
    QTemporaryDir dir;
    const Line::WrittenCertificate w =
        Line::WriteCertificate(dir.filePath("missing").toStdString(), SampleCertificate());
    QVERIFY(w.json.empty() && w.html.empty());
    QVERIFY2(w.problem.find("cannot create") != std::string::npos, w.problem.c_str());
    // The missing directory is not created on the way either.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 0);
}

// The moc include below must stay, because the class with Q_OBJECT is defined in this .cpp and not
// in a header.
QTEST_APPLESS_MAIN(TestCertificate)
#include "test_certificate.moc"
