// The timeline's drawing: known runs rendered into an image and read back by
// pixel at known times per trace; navigation by keys and mouse; the labels,
// the title and the screen reader's description in both languages; PNG and
// SVG export.
#include <QtTest>

#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>

#include "Language.h"
#include "TimelineCanvas.h"
#include "TimelineWindow.h"
#include "../record/RecordScript.h"

using record::Level;

namespace {

// Script times are milliseconds added to this base, so "1000 ans" becomes an event at kBase +
// 1000.
constexpr qint64 kBase = 1767225600000;   // 2026-01-01T00:00:00Z
// IN1 on from 1 s, unknown during failed rounds from 3 s, off from 4 s; the
// stop at 6 s; RY6 on from 1 s; the present at 8 s.
const char* const kScript = "0 start; 1000 ans 1000000001; 3000 fail; 4000 ans 0000000001; 6000 stop";
// Two seconds past the stop, so the last quarter of the view holds no record and its traces should
// be blank.
constexpr qint64 kNow = kBase + 8000;
// 150 px of labels, 1000 px of traces, 8 px margin: 8 ms a pixel over 8 s.
const QSize kSize(1158, 420);

// Test data rows carry these as int, which spares registering the enum as a metatype for QFETCH.
enum class Seen { On, Off, Unknown, Blank };

// Reads one channel's state back from the picture. The image must be kSize and the canvas must
// still have the view it was drawn with, since the column is computed again here. With place()'s
// view, kBase + 2000 lies 2000 / 8 = 250 px into the traces, so x is 150 + 250 = 400.
Seen seenAt(const QImage& img, const TimelineCanvas& c, int channel, qint64 t) {
    const QRect band = TimelineCanvas::bandRect(channel, kSize);
    const int x = static_cast<int>(c.xAtTime(static_cast<double>(t), kSize));
    const QColor mid = img.pixelColor(x, band.center().y());
    const QColor low = img.pixelColor(x, TimelineCanvas::lowY(band));
    // On needs both the fill in the middle and the line at the top, so a fill without its line
    // does not pass as On.
    if (mid == TimelineCanvas::onFillColor() && img.pixelColor(x, TimelineCanvas::highY(band)) == TimelineCanvas::onColor())
        return Seen::On;
    if (low == TimelineCanvas::offColor()) return Seen::Off;
    // Any pure grey up to 210 counts as Unknown. Lighter greys and white fall through to Blank, so
    // a change of the background or hatch colour can shift this border.
    if (mid.red() == mid.green() && mid.green() == mid.blue() && mid.red() <= 210) return Seen::Unknown;
    return Seen::Blank;
}

}   // namespace

// One object serves all the tests, so m_timeline is shared between them and has to be refilled
// before each one.
class TestTimelineView : public QObject {
    Q_OBJECT
    record::Timeline m_timeline;

    // Clears first because m_timeline outlives a single test; without that the script would be fed
    // a second time on top of itself.
    void fill() {
        m_timeline.clear();
        for (const record::Event& e : eventsOf(kScript, kBase)) m_timeline.feed(e);
    }
    // Fixes the clock to kNow so that results do not depend on when the test runs. The view ends
    // at the present and spans 8000 ms, which leaves the canvas following; navigation() relies on
    // that.
    void place(TimelineCanvas& c) {
        c.setClock([] { return kNow; });
        c.resize(kSize);
        c.setView(static_cast<double>(kNow), 8000);
    }

private slots:
    // QtTest calls this before every test function and again before each data row.
    void init() { fill(); }

    // A window made before it has its size, then shown at it, shows a minute
    // across (not the scale of its provisional width over the real one).
    void firstShownAMinuteAcross() {
        // An empty timeline of its own, as only the span matters here. The resize comes before
        // show() to reproduce the change from provisional to real width.
        record::Timeline timeline;
        TimelineWindow w(timeline);
        w.resize(960, 520);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // The span is a floating-point value, so it is rounded before the exact comparison.
        QCOMPARE(qRound(w.canvas()->viewport().spanMs()), 60000);
    }

    // Channels 0 to 3 are IN1 to IN4 and 4 to 9 are RY1 to RY6, in the order of the digits in an
    // "ans" event. The times stay clear of the changes: at 8 ms a pixel, 3900 and 4100 lie about
    // 12 px either side of the change at 4 s.
    void pixelsAtKnownTimes_data() {
        QTest::addColumn<int>("channel");
        QTest::addColumn<qint64>("at");
        QTest::addColumn<int>("seen");
        // The record starts at 0 but the first answer comes at 1000, so the state in between is
        // unknown, not blank.
        QTest::newRow("IN1 before the first answer") << 0 << kBase + 500 << int(Seen::Unknown);
        QTest::newRow("IN1 on") << 0 << kBase + 2000 << int(Seen::On);
        QTest::newRow("IN1 failed rounds") << 0 << kBase + 3500 << int(Seen::Unknown);
        QTest::newRow("IN1 off") << 0 << kBase + 5000 << int(Seen::Off);
        // A stopped record leaves nothing to draw, which has to look different from a failed
        // round.
        QTest::newRow("IN1 after the stop") << 0 << kBase + 7000 << int(Seen::Blank);
        QTest::newRow("IN2 off") << 1 << kBase + 2000 << int(Seen::Off);
        QTest::newRow("IN4 off") << 3 << kBase + 5500 << int(Seen::Off);
        QTest::newRow("RY1 off") << 4 << kBase + 2000 << int(Seen::Off);
        QTest::newRow("RY6 on") << 9 << kBase + 2000 << int(Seen::On);
        QTest::newRow("RY6 unknown") << 9 << kBase + 3900 << int(Seen::Unknown);
        QTest::newRow("RY6 on again") << 9 << kBase + 4100 << int(Seen::On);
    }
    void pixelsAtKnownTimes() {
        QFETCH(int, channel);
        QFETCH(qint64, at);
        QFETCH(int, seen);
        TimelineCanvas c(m_timeline);
        place(c);
        // RGB32 has no alpha, so pixels read back as opaque and compare equal to the opaque
        // colours of the canvas.
        QImage img(kSize, QImage::Format_RGB32);
        QPainter p(&img);
        c.render(p, kSize);
        // The painter is ended before any pixel is read, so the drawing is complete.
        p.end();
        QCOMPARE(int(seenAt(img, c, channel, at)), seen);
    }

    // A day at 10 changes a second, at full zoom-out: every column of the
    // busy trace is drawn, none left blank.
    void denseDayIsDrawn() {
        record::Timeline day;
        const qint64 start = kBase;
        day.feed(eventsOf("0 start", start).front());
        // 864000 events over 1000 px of traces make 864 changes in each column, so many On and Off
        // stretches share one pixel.
        for (qint64 i = 1; i <= 86400LL * 10; ++i) {
            record::Event e;
            e.timeMs = start + i * 100;
            e.states = record::AllAt(Level::Off);
            // Odd events are On and even ones Off, so channel 2 changes at every event while the
            // others stay Off.
            e.states[2] = i % 2 ? Level::On : Level::Off;
            day.feed(e);
        }
        TimelineCanvas c(day);
        c.setClock([&] { return start + 86400000; });
        c.resize(kSize);
        c.setView(static_cast<double>(start + 86400000), 86400000);
        QImage img(kSize, QImage::Format_RGB32);
        QPainter p(&img);
        c.render(p, kSize);
        p.end();
        const QRect band = TimelineCanvas::bandRect(2, kSize);
        // Compared with the line colour directly, since seenAt() wants the fill colour in the
        // middle for On. A column holding both levels is expected to show the line through its
        // middle.
        for (int x = band.left() + 2; x < band.right() - 2; x += 37)
            QCOMPARE(img.pixelColor(x, band.center().y()), TimelineCanvas::onColor());
        // A quiet channel in the same picture must still read as plain Off at midday.
        QCOMPARE(seenAt(img, c, 0, start + 43200000), Seen::Off);
    }

    // The steps build on one another: each starts from the view and following state the previous
    // one left, so their order matters.
    void navigation() {
        TimelineCanvas c(m_timeline);
        place(c);
        QVERIFY(c.following());
        const double span = c.viewport().spanMs();
        QTest::keyClick(&c, Qt::Key_Plus);
        QVERIFY(c.viewport().spanMs() < span);
        QCOMPARE(c.viewport().endMs, double(kNow));   // following: the present stays at the right
        const double zoomed = c.viewport().spanMs();
        QTest::keyClick(&c, Qt::Key_Left);
        QVERIFY(!c.following());
        // One press of Left moves the view a tenth of its visible span into the past and ends
        // following.
        QCOMPARE(c.viewport().endMs, double(kNow) - zoomed / 10);
        // Once not following, zooming keeps the cursor's time where it is.
        c.setCursorMs(kBase + 5000);
        const double x = c.viewport().xAt(kBase + 5000.0);
        QTest::keyClick(&c, Qt::Key_Plus);
        QVERIFY(c.viewport().spanMs() < zoomed);
        // Half a pixel is allowed for rounding.
        QVERIFY(qAbs(c.viewport().xAt(kBase + 5000.0) - x) < 0.5);
        QTest::keyClick(&c, Qt::Key_End);
        QVERIFY(c.following());
        QCOMPARE(c.viewport().endMs, double(kNow));
        QTest::keyClick(&c, Qt::Key_Space);
        QVERIFY(!c.following());
        QTest::keyClick(&c, Qt::Key_Space);
        QVERIFY(c.following());
        // The wheel zooms; dragging to the right shows earlier times.
        const double beforeWheel = c.viewport().spanMs();
        // A negative angle delta is one notch towards the user, which zooms out, so the span
        // grows.
        QWheelEvent wheel(QPointF(600, 100), c.mapToGlobal(QPointF(600, 100)), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&c, &wheel);
        QVERIFY(c.viewport().spanMs() > beforeWheel);
        // Taken after the wheel, so that only the drag accounts for the difference checked below.
        const double end = c.viewport().endMs;
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(700, 100), c.mapToGlobal(QPointF(700, 100)), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        // For a move, Qt gives NoButton as the button that caused the event and lists the held
        // left button separately, which is what marks it as a drag.
        QMouseEvent move(QEvent::MouseMove, QPointF(800, 100), c.mapToGlobal(QPointF(800, 100)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&c, &press);
        QApplication::sendEvent(&c, &move);
        QVERIFY(!c.following());
        // The pointer went from 700 to 800, so the end moves back by the time of 100 px.
        QCOMPARE(c.viewport().endMs, end - 100 * c.viewport().msPerPx);
        // The cursor follows the pointer.
        QCOMPARE(c.cursorMs(), qint64(std::llround(c.viewport().timeAt(800 - TimelineCanvas::kLabelWidth))));
        // Home: the record's start at the left edge.
        QTest::keyClick(&c, Qt::Key_Home);
        QCOMPARE(c.viewport().startMs(), double(kBase));
    }

    void cursorAndLabels_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("described");
        QTest::addColumn<QString>("count");
        QTest::addColumn<QString>("present");
        QTest::newRow("Chinese") << Language::Chinese << QString::fromUtf8("时间线")
                                 << QString::fromUtf8("IN1 开, IN2 关, IN3 关, IN4 关, RY1 关, RY2 关, RY3 关, RY4 关, RY5 关, RY6 开")
                                 << QString::fromUtf8("1 次") << QString::fromUtf8("现在 (End)");
        QTest::newRow("English") << Language::English << "Timeline"
                                 << "IN1 on, IN2 off, IN3 off, IN4 off, RY1 off, RY2 off, RY3 off, RY4 off, RY5 off, RY6 on"
                                 << "1 change" << "Now (End)";
    }
    void cursorAndLabels() {
        QFETCH(QString, language);
        QFETCH(QString, title);
        QFETCH(QString, described);
        QFETCH(QString, count);
        QFETCH(QString, present);
        QTemporaryDir dir;
        // Settings go to a temporary folder, so the user's own are left alone.
        Language lang(dir.filePath("settings.ini"));
        QVERIFY(lang.apply(language));
        TimelineWindow w(m_timeline);
        place(*w.canvas());
        w.canvas()->setCursorMs(kBase + 2000);
        QCOMPARE(w.windowTitle(), title);
        QCOMPARE(w.canvas()->accessibleName(), title);
        // Only the end is compared, because the description puts the time before the states.
        QVERIFY2(w.canvas()->accessibleDescription().endsWith(described), qPrintable(w.canvas()->accessibleDescription()));
        QVERIFY(w.canvas()->accessibleDescription().contains("2026-01-01"));
        // The source text is the Chinese one; a count of 1 must pick the English singular, "1
        // change".
        QCOMPARE(QCoreApplication::translate("Tq38", "%n 次", "", 1), count);
        QVERIFY(!w.findChildren<QPushButton*>().isEmpty());
        QStringList texts;
        for (QPushButton* b : w.findChildren<QPushButton*>()) texts << b->text();
        QVERIFY2(texts.contains(present), qPrintable(texts.join('|')));
        // Unknown in the failed rounds, and none after the stop.
        w.canvas()->setCursorMs(kBase + 3500);
        QVERIFY(w.canvas()->accessibleDescription().contains(record::ChannelName(0) + QString(" ") +
                                                             TimelineCanvas::levelText(Level::Unknown)));
        // The chosen language holds for the whole application, so Chinese is put back for the
        // tests that follow.
        QVERIFY(lang.apply(Language::Chinese));
    }

    void exportsPngAndSvg() {
        QTemporaryDir dir;
        TimelineWindow w(m_timeline);
        place(*w.canvas());
        const QString png = dir.filePath("t.png");
        // An empty string means success; otherwise the export returns the reason as text.
        QCOMPARE(w.exportPng(png), QString());
        QImage img(png);
        QVERIFY(!img.isNull());
        QCOMPARE(img.size(), kSize);
        QCOMPARE(seenAt(img, *w.canvas(), 0, kBase + 2000), Seen::On);
        // The skip ends the function, so it comes after the PNG checks that every build can run.
        if (!TimelineWindow::svgAvailable()) QSKIP("built without SVG");
        const QString svg = dir.filePath("t.svg");
        QCOMPARE(w.exportSvg(svg), QString());
        QFile f(svg);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray text = f.readAll();
        QVERIFY(text.contains("<svg"));
        // Finding the label as plain text shows that the names are written as text, not as
        // outlines.
        QVERIFY(text.contains("RY6"));
        QVERIFY(text.contains("</svg>"));
        // A missing folder: why, and nothing written.
        QVERIFY(!w.exportPng(dir.filePath("no/t.png")).isEmpty());
    }
};

// Supplies main() with the QApplication that widgets need. The moc include below is required
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestTimelineView)
#include "test_timeline_view.moc"
