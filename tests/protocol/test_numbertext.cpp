// Numbers typed on the command lines of tq38ctl and tq38sim: the forms taken,
// the forms refused, the bounds, and texts too large for any integer.
#include "NumberText.h"

#include <QtTest>

#include <climits>

// Nearly all the cases are rows run through parse(), which checks both the verdict and what
// happens to the output variable. narrowTarget() is separate because it passes an int as the
// target, where parse() uses a long long.
class TestNumberText : public QObject {
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void narrowTarget();
};

// Each row gives a text, the inclusive bounds lo and hi, the verdict and the value. For refused
// rows the value is a filler that parse() does not compare.
void TestNumberText::parse_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<qlonglong>("lo");
    QTest::addColumn<qlonglong>("hi");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<qlonglong>("value");
    QTest::newRow("decimal") << "247" << 0LL << 247LL << true << 247LL;
    QTest::newRow("zero") << "0" << 0LL << 10LL << true << 0LL;
    // A leading zero does not mean octal: 010 is ten, not eight as in C source.
    QTest::newRow("leading zeros stay decimal") << "010" << 0LL << 100LL << true << 10LL;
    QTest::newRow("leading zeros, 09") << "09" << 0LL << 100LL << true << 9LL;
    QTest::newRow("hex 0x") << "0x10" << 0LL << 247LL << true << 16LL;
    QTest::newRow("hex 0X, upper digits") << "0XF7" << 0LL << 247LL << true << 247LL;
    QTest::newRow("hex lower digits") << "0x3f" << 0LL << 63LL << true << 63LL;
    QTest::newRow("hex leading zeros") << "0x0001" << 0LL << 1LL << true << 1LL;
    QTest::newRow("lowest") << "1" << 1LL << 6LL << true << 1LL;
    QTest::newRow("below lo") << "0" << 1LL << 6LL << false << 0LL;
    QTest::newRow("above hi") << "248" << 0LL << 247LL << false << 0LL;
    QTest::newRow("hex above hi") << "0xF8" << 0LL << 247LL << false << 0LL;
    QTest::newRow("32-bit top") << "4294967295" << 0LL << 4294967295LL << true << 4294967295LL;
    QTest::newRow("64-bit top") << "9223372036854775807" << 0LL << LLONG_MAX << true << LLONG_MAX;
    QTest::newRow("64-bit top in hex") << "0x7FFFFFFFFFFFFFFF" << 0LL << LLONG_MAX << true << LLONG_MAX;
    // One more than LLONG_MAX. The upper bound is as wide as the type here, so a range test after
    // the conversion cannot catch it; the overflow itself must be noticed.
    QTest::newRow("one past 64 bits") << "9223372036854775808" << 0LL << LLONG_MAX << false << 0LL;
    QTest::newRow("hex past 64 bits") << "0x10000000000000000" << 0LL << LLONG_MAX << false << 0LL;
    // This is 2^64 + 1, which would wrap to 1 in 64-bit arithmetic and then pass the bounds 0 to
    // 10.
    QTest::newRow("wraps to a small value") << "18446744073709551617" << 0LL << 10LL << false << 0LL;
    // Sixty zeros before the 7 show that the number of digits is no measure of overflow.
    QTest::newRow("long run of zeros") << QString(60, '0') + "7" << 0LL << 10LL << true << 7LL;
    QTest::newRow("empty") << "" << 0LL << 10LL << false << 0LL;
    QTest::newRow("0x alone") << "0x" << 0LL << 10LL << false << 0LL;
    QTest::newRow("x alone") << "x1" << 0LL << 10LL << false << 0LL;
    // The bounds allow -1 here, so it is the sign that gets the text refused, not the range.
    QTest::newRow("minus") << "-1" << -5LL << 10LL << false << 0LL;
    QTest::newRow("plus") << "+1" << 0LL << 10LL << false << 0LL;
    QTest::newRow("hex minus") << "0x-1" << 0LL << 10LL << false << 0LL;
    QTest::newRow("leading space") << " 1" << 0LL << 10LL << false << 0LL;
    QTest::newRow("trailing space") << "1 " << 0LL << 10LL << false << 0LL;
    QTest::newRow("trailing letter") << "12a" << 0LL << 100LL << false << 0LL;
    QTest::newRow("hex digit in decimal") << "1f" << 0LL << 100LL << false << 0LL;
    QTest::newRow("hex past f") << "0x1g" << 0LL << 100LL << false << 0LL;
    QTest::newRow("decimal point") << "1.0" << 0LL << 100LL << false << 0LL;
    QTest::newRow("octal prefix is not taken") << "0o7" << 0LL << 100LL << false << 0LL;
    QTest::newRow("binary prefix is not taken") << "0b1" << 0LL << 100LL << false << 0LL;
    QTest::newRow("words") << "ten" << 0LL << 100LL << false << 0LL;
    // Put together from pieces because a plain C string would end at the NUL. A parser that
    // stopped there would accept the text as 1.
    QTest::newRow("embedded NUL") << QString("1") + QChar(0) + "2" << 0LL << 100LL << false << 0LL;
    // Only ASCII digits are digits (as UTF-8 text, the way tq38ctl gets its
    // arguments on every system).
    QTest::newRow("full-width 3") << QString::fromUtf8("\xEF\xBC\x93") << 0LL << 10LL << false << 0LL;
    QTest::newRow("full-width 25") << QString::fromUtf8("\xEF\xBC\x92\xEF\xBC\x95") << 0LL << 100LL << false << 0LL;
    QTest::newRow("subscript 2") << QString::fromUtf8("\xE2\x82\x82") << 0LL << 10LL << false << 0LL;
    QTest::newRow("superscript 2") << QString::fromUtf8("\xC2\xB2") << 0LL << 10LL << false << 0LL;
    QTest::newRow("Arabic-Indic 7") << QString::fromUtf8("\xD9\xA7") << 0LL << 10LL << false << 0LL;
    // The literal is split before the final 1 because a hex escape takes in every hex digit that
    // follows it, and would otherwise run on as \x981.
    QTest::newRow("full-width x in hex") << QString::fromUtf8("0\xEF\xBD\x98" "1") << 0LL << 10LL << false << 0LL;
}

void TestNumberText::parse() {
    QFETCH(QString, text);
    QFETCH(qlonglong, lo);
    QFETCH(qlonglong, hi);
    QFETCH(bool, ok);
    QFETCH(qlonglong, value);
    // No row expects -42, so any write to out during a refused parse shows.
    long long out = -42;
    QCOMPARE(NumberText::Parse(text.toStdString(), lo, hi, out), ok);
    QCOMPARE(out, ok ? value : -42LL);   // untouched when refused
}

void TestNumberText::narrowTarget() {
    // The bounds apply before the value is narrowed to the caller's type.
    int n = -1;
    QVERIFY(NumberText::Parse("0xFFFF", 0, 0xFFFF, n));
    QCOMPARE(n, 0xFFFF);
    // 4294967297 is 2^32 + 1 and would become 1 in a 32-bit int, which lies within the bounds. The
    // next line expects the 0xFFFF left by the first call, so the order of these checks matters.
    QVERIFY(!NumberText::Parse("4294967297", 0, 0xFFFF, n));
    QCOMPARE(n, 0xFFFF);
}

QTEST_APPLESS_MAIN(TestNumberText)
#include "test_numbertext.moc"
