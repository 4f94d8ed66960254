/*
 * Draws the recorded levels of each channel as traces over a time axis, with a cursor whose time
 * and states are also given to screen readers. Mouse, wheel and keys work out a new view and hand
 * it to setViewport(), which clamps it, refreshes the description and asks for a repaint. While
 * following, tick() keeps the view's right edge at the present; scrolling back ends that. render()
 * fits the same time span to whatever size it is given, so the picture does not depend on the
 * widget's own width.
 */
#include "TimelineCanvas.h"

#include <QAccessible>
#include <QDateTime>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "UiText.h"

using record::Level;

namespace {

constexpr int kTopHeight = 20;    // the cursor's time above the traces
constexpr int kAxisHeight = 24;   // the time axis below them
constexpr double kZoomStep = 1.25;

unsigned bit(Level l) { return 1u << static_cast<int>(l); }

// Ticks: the first step that leaves at least 90 px between two labels.
double tickStep(double msPerPx) {
    // Must stay ascending, as the first match wins. At 100 ms per pixel 90 px are 9000 ms, so the
    // 10 s step is taken and labels stand 100 px apart. Beyond the table the two-day step serves,
    // however close its labels come.
    static const double steps[] = {1,      2,      5,       10,      20,      50,       100,      200,     500,
                                   1e3,    2e3,    5e3,     10e3,    15e3,    30e3,     60e3,     120e3,   300e3,
                                   600e3,  900e3,  1800e3,  3600e3,  7200e3,  10800e3,  21600e3,  43200e3, 86400e3,
                                   172800e3};
    for (double s : steps)
        if (s / msPerPx >= 90) return s;
    return 172800e3;
}

// The label shows no unit finer than the step needs: milliseconds only for steps under a second,
// the date alone from a day up.
QString tickText(qint64 t, double step) {
    const QDateTime d = QDateTime::fromMSecsSinceEpoch(t);
    if (step >= 86400e3) return d.toString("MM-dd");
    if (step >= 60e3) return d.toString("HH:mm");
    if (step >= 1e3) return d.toString("HH:mm:ss");
    return d.toString("HH:mm:ss.zzz");
}

}   // namespace

TimelineCanvas::TimelineCanvas(const record::Timeline& timeline, QWidget* parent)
    : QWidget(parent), m_timeline(timeline), m_now([] { return QDateTime::currentMSecsSinceEpoch(); }) {
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    // Qt no longer clears the background, so render() has to fill the whole area itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_view.widthPx = std::max(1, plotRect(size()).width());
    // With a plot 600 px wide this is 100 ms per pixel.
    m_view.msPerPx = 60000.0 / m_view.widthPx;   // a minute across
    m_view.endMs = static_cast<double>(m_now());
    setAccessibleName(Tq38::tr("时间线"));
    updateDescription();
}

void TimelineCanvas::setClock(std::function<qint64()> now) {
    m_now = std::move(now);
    // The new clock may be far from the old one, so a following view jumps to it at once instead
    // of at the next tick.
    if (m_following) setViewport(m_view.endingAt(static_cast<double>(m_now())));
}

const QColor& TimelineCanvas::onColor() {
    static const QColor c(220, 0, 0);
    return c;
}
const QColor& TimelineCanvas::onFillColor() {
    static const QColor c(255, 200, 200);
    return c;
}
const QColor& TimelineCanvas::offColor() {
    static const QColor c(0, 0, 0);
    return c;
}
const QColor& TimelineCanvas::unknownColor() {
    static const QColor c(200, 200, 200);
    return c;
}

// The lower bounds keep the width at 1 or more, as it is a divisor elsewhere, and leave each
// channel at least one pixel row.
QRect TimelineCanvas::plotRect(const QSize& size) {
    return QRect(kLabelWidth, kTopHeight, std::max(1, size.width() - kLabelWidth - 8),
                 std::max(record::kChannels, size.height() - kTopHeight - kAxisHeight));
}

QRect TimelineCanvas::bandRect(int channel, const QSize& size) {
    const QRect plot = plotRect(size);
    // Both edges come from the same formula, so a band ends where the next begins and rounding
    // leaves no gap. For example, 100 rows over 8 channels would give the first band 12 rows and
    // the second 13.
    const int top = plot.top() + plot.height() * channel / record::kChannels;
    const int bottom = plot.top() + plot.height() * (channel + 1) / record::kChannels;
    return QRect(plot.left(), top, plot.width(), bottom - top);
}

double TimelineCanvas::xAtTime(double t, const QSize& size) const {
    const QRect plot = plotRect(size);
    record::Viewport v = m_view;
    // Keeps the span and changes the scale: 60000 ms shown on 1200 px gives 50 ms per pixel,
    // whatever the widget uses.
    v.msPerPx = m_view.spanMs() / plot.width();
    v.widthPx = plot.width();
    return plot.left() + v.xAt(t);
}

void TimelineCanvas::setViewport(const record::Viewport& v) {
    // An empty timeline has no start, so the view's own end stands in for it. The lower limit is
    // then held at or below the present, which keeps the two limits in order even if the record
    // begins after the clock's time.
    const double first = m_timeline.empty() ? v.endMs : static_cast<double>(m_timeline.horizonMs());
    m_view = v.clampedTo(std::min(first, static_cast<double>(m_now())), static_cast<double>(m_now()));
    updateDescription();
    update();
}

// Following is left as it is: while it is on, the next tick moves the end back to the present.
void TimelineCanvas::setView(double endMs, double spanMs) {
    record::Viewport v = m_view.resized(plotRect(size()).width());
    v.endMs = endMs;
    v.msPerPx = spanMs / v.widthPx;
    setViewport(v);
}

void TimelineCanvas::setFollowing(bool follow) {
    // Returning here keeps followingChanged to real changes, but also means that a repeated call
    // with true does not move the view.
    if (follow == m_following) return;
    m_following = follow;
    if (follow) setViewport(m_view.endingAt(static_cast<double>(m_now())));
    emit followingChanged(follow);
}

qint64 TimelineCanvas::cursorMs() const {
    // A cursor that was not placed sits at the right edge and moves with the view.
    return m_cursorPlaced ? m_cursorMs : static_cast<qint64>(std::llround(m_view.endMs));
}

void TimelineCanvas::setCursorMs(qint64 t) {
    m_cursorPlaced = true;
    // Holds the cursor inside the visible span, so the view must be set before the cursor.
    m_cursorMs = std::clamp<qint64>(t, static_cast<qint64>(m_view.startMs()), static_cast<qint64>(m_view.endMs));
    updateDescription();
    update();
    emit cursorChanged();
}

void TimelineCanvas::zoomAroundCursor(double factor) {
    if (m_following) {
        // While following, the right edge is the fixed point, so the present stays there;
        // otherwise the time under the cursor keeps its place.
        setViewport(m_view.zoomedAround(m_view.widthPx, factor));
        return;
    }
    setViewport(m_view.zoomedAround(m_view.xAt(static_cast<double>(cursorMs())), factor));
}

void TimelineCanvas::scrollByPixels(double dx) {
    // Without this the next tick would pull the view back to the present.
    if (dx < 0) setFollowing(false);
    const qint64 cursorBefore = cursorMs();
    setViewport(m_view.scrolledBy(dx));
    // A placed cursor keeps its time while that is visible; once scrolled out, it is held at the
    // nearer edge by the clamp in setCursorMs().
    if (m_cursorPlaced) setCursorMs(cursorBefore);
}

void TimelineCanvas::goToPresent() {
    m_cursorPlaced = false;
    setFollowing(true);
    // Needed when following was already on, since setFollowing() then returns without moving the
    // view.
    setViewport(m_view.endingAt(static_cast<double>(m_now())));
    emit cursorChanged();
}

void TimelineCanvas::goToStart() {
    if (m_timeline.empty()) return;
    setFollowing(false);
    // An end one span after the start of the record puts that start at the left edge: a start at
    // 1000000 with a span of 60000 asks for an end at 1060000. setViewport() still applies its
    // limits.
    setViewport(m_view.endingAt(static_cast<double>(m_timeline.horizonMs()) + m_view.spanMs()));
}

void TimelineCanvas::tick() {
    if (m_following) setViewport(m_view.endingAt(static_cast<double>(m_now())));
    else updateDescription();
    update();
}

QString TimelineCanvas::levelText(Level level) {
    switch (level) {
    case Level::On: return Tq38::tr("开");
    case Level::Off: return Tq38::tr("关");
    case Level::Unknown: return Tq38::tr("未知");
    case Level::None: break;
    }
    return Tq38::tr("无记录");
}

QString TimelineCanvas::statesText() const {
    const record::States s = m_timeline.statesAt(cursorMs());
    QStringList parts;
    for (int c = 0; c < record::kChannels; ++c) parts << QString("%1 %2").arg(record::ChannelName(c), levelText(s[c]));
    return parts.join(Tq38::tr(", "));
}

QString TimelineCanvas::cursorText() const {
    return Tq38::tr("光标 %1: %2")
        .arg(QDateTime::fromMSecsSinceEpoch(cursorMs()).toString("yyyy-MM-dd HH:mm:ss.zzz"), statesText());
}

void TimelineCanvas::updateDescription() {
    const QString d = cursorText();
    // Unchanged text costs no event; changeEvent() empties m_description to get past this test.
    if (d == m_description) return;
    // A cursor at the present moves with the clock: the change is told only
    // when a state changed, not four times a second for the time alone.
    const QString states = statesText();
    // For a placed cursor a new time is news in itself, so its changes are told even when the
    // states are the same.
    const bool tell = states != m_describedStates || m_cursorPlaced;
    m_description = d;
    m_describedStates = states;
    setAccessibleDescription(d);
    if (tell && QAccessible::isActive()) {
        QAccessibleEvent ev(this, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&ev);
    }
}

void TimelineCanvas::drawTrace(QPainter& p, int channel, const QRect& band, const record::Viewport& v,
                               int plotLeft) const {
    // Each pixel column is reduced to a set of level bits, and neighbouring columns with the same
    // set are filled as one rectangle.
    const int hi = highY(band), lo = lowY(band);
    QBrush hatch(QColor(150, 150, 150), Qt::BDiagPattern);
    // Columns of one level set are drawn as one piece.
    auto drawPiece = [&](int x0, int x1, unsigned mask) {
        const int w = x1 - x0;
        if (w <= 0 || mask == 0) return;
        const int left = plotLeft + x0;
        // Unknown is painted first so that the on and off lines stay visible above the hatching.
        if (mask & bit(Level::Unknown)) {
            p.fillRect(left, hi, w, lo - hi + 1, unknownColor());
            p.fillRect(left, hi, w, lo - hi + 1, hatch);
        }
        const bool on = mask & bit(Level::On), off = mask & bit(Level::Off);
        // With hi 10 and lo 30 the on line takes rows 10 and 11, this fill rows 12 to 29, and the
        // off line rows 29 and 30. It is left out over Unknown, which it would cover.
        if (on && !(mask & bit(Level::Unknown))) p.fillRect(left, hi + 2, w, lo - hi - 2, onFillColor());
        if (on && off) p.fillRect(left, hi, w, lo - hi + 1, onColor());   // an edge, or denser than a pixel
        if (on) p.fillRect(left, hi, w, 2, onColor());
        if (off) p.fillRect(left, lo - 1, w, 2, offColor());
    };
    const double nowMs = static_cast<double>(m_now());
    int start = 0;
    unsigned current = 0;
    for (int x = 0; x < v.widthPx; ++x) {
        const double t0 = v.timeAt(x), t1 = v.timeAt(x + 1);
        unsigned mask = 0;
        if (t0 < nowMs) {
            // Rounding outwards gives a column narrower than a millisecond a range to look at:
            // 1000.2 to 1000.6 becomes 1000 to 1001. The end is cut at the present before it is
            // rounded.
            mask = m_timeline.levelsIn(channel, static_cast<std::int64_t>(std::floor(t0)),
                                       static_cast<std::int64_t>(std::ceil(std::min(t1, nowMs))));
            // Reading goes on to the present, and no further.
        }
        // A stretch without records draws nothing, and a column only partly without records joins
        // its neighbours of the same levels.
        mask &= ~bit(Level::None);
        // Starts the first run with its own set, so column 0 does not count as a change.
        if (x == 0) current = mask;
        if (mask != current) {
            drawPiece(start, x, current);
            start = x;
            current = mask;
        }
    }
    // The loop draws a run only when the next begins, so the last one is still open here.
    drawPiece(start, v.widthPx, current);
}

void TimelineCanvas::drawAxis(QPainter& p, const QRect& plot, const record::Viewport& v) const {
    const double step = tickStep(v.msPerPx);
    // Ticks on whole steps of local time.
    const qint64 offsetMs = static_cast<qint64>(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(v.endMs)).offsetFromUtc()) * 1000;
    // Shifts to local time, rounds up to a whole step and shifts back. At UTC+8 with a day step, a
    // start of 1000000 becomes 29800000 local, rounds to 86400000 and returns as 57600000, which
    // is local midnight.
    const double first = std::ceil((v.startMs() + offsetMs) / step) * step - offsetMs;
    p.setPen(QColor(120, 120, 120));
    const QFontMetrics fm(p.font());
    for (double t = first; t <= v.endMs; t += step) {
        const int x = plot.left() + static_cast<int>(std::lround(v.xAt(t)));
        p.drawLine(x, plot.bottom() + 1, x, plot.bottom() + 5);
        const QString label = tickText(static_cast<qint64>(t), step);
        const int w = fm.horizontalAdvance(label);
        p.drawText(std::clamp(x - w / 2, plot.left(), plot.right() - w), plot.bottom() + 6 + fm.ascent(), label);
    }
}

void TimelineCanvas::render(QPainter& p, const QSize& size) const {
    p.fillRect(QRect(QPoint(0, 0), size), Qt::white);
    const QRect plot = plotRect(size);
    record::Viewport v = m_view;
    // The cursor, axis and traces below all use this rescaled copy; m_view itself belongs to the
    // widget's width.
    v.msPerPx = m_view.spanMs() / plot.width();
    v.widthPx = plot.width();
    const qint64 cursor = cursorMs();
    const record::States atCursor = m_timeline.statesAt(cursor);
    const QFontMetrics fm(p.font());
    for (int c = 0; c < record::kChannels; ++c) {
        const QRect band = bandRect(c, size);
        if (c % 2) p.fillRect(QRect(0, band.top(), size.width(), band.height()), QColor(246, 246, 246));
        drawTrace(p, c, band, v, plot.left());
        const int changes = static_cast<int>(m_timeline.changesIn(c, static_cast<std::int64_t>(v.startMs()),
                                                                  static_cast<std::int64_t>(v.endMs)));
        // The name and the state at the cursor, the count below them; in a
        // band too low for two lines the name and the count only (the state
        // is in the line below the traces too).
        const QString count = Tq38::tr("%n 次", "", changes);
        const bool twoLines = band.height() >= 2 * fm.height();
        // Gives the baseline, not the top, of the first line. A band of 40 with font height 15 and
        // ascent 12 puts it 5 + 12 = 17 below the band's top; a single line is centred by its
        // ascent and descent instead.
        const int first = twoLines ? band.top() + (band.height() - 2 * fm.height()) / 2 + fm.ascent()
                                   : band.top() + (band.height() + fm.ascent() - fm.descent()) / 2;
        p.setPen(Qt::black);
        p.drawText(6, first, QString::fromLatin1(record::ChannelName(c)));
        p.setPen(QColor(90, 90, 90));
        if (twoLines) {
            p.drawText(44, first, levelText(atCursor[c]));
            p.drawText(44, first + fm.height(), count);
        } else {
            p.drawText(44, first, count);
        }
    }
    p.setPen(QColor(160, 160, 160));
    // A one-pixel pen draws one pixel past the rectangle's width and height, so both are reduced
    // to keep the frame inside the plot.
    p.drawRect(plot.adjusted(0, 0, -1, -1));
    drawAxis(p, plot, v);
    // The cursor line and its time.
    const int cx = plot.left() + static_cast<int>(std::lround(v.xAt(static_cast<double>(cursor))));
    // The view's end falls one past QRect::right(): a plot at 100 with width 600 puts it at 700,
    // while right() is 699. That pixel is allowed here and drawn in the last column below, or the
    // cursor at the present would vanish.
    if (cx < plot.left() || cx > plot.right() + 1) return;   // the view moved on past a placed cursor
    p.setPen(QColor(0, 90, 220));
    p.drawLine(std::min(cx, plot.right()), plot.top(), std::min(cx, plot.right()), plot.bottom());
    const QString when = QDateTime::fromMSecsSinceEpoch(cursor).toString("HH:mm:ss.zzz");
    const int w = fm.horizontalAdvance(when);
    // The inner maximum keeps the upper bound from falling below the lower one when the plot is
    // narrower than the text, as std::clamp requires.
    p.drawText(std::clamp(cx - w / 2, plot.left(), std::max(plot.left(), plot.right() - w)), fm.ascent() + 2, when);
}

void TimelineCanvas::paintEvent(QPaintEvent*) {
    QPainter p(this);
    render(p, size());
    // The focus frame is drawn here and not in render(), so it belongs to the widget on screen
    // only.
    if (hasFocus()) {
        p.setPen(QPen(palette().highlight().color(), 1, Qt::DotLine));
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

void TimelineCanvas::resizeEvent(QResizeEvent*) {
    record::Viewport v = m_view.resized(plotRect(size()).width());
    // Until it is first shown the canvas has no real width yet: it keeps its
    // span (a minute across), not the scale of that provisional width.
    if (!isVisible()) v.msPerPx = m_view.spanMs() / v.widthPx;
    setViewport(v);
}

void TimelineCanvas::wheelEvent(QWheelEvent* e) {
    // A wheel notch is 120 units. Two notches give 1.25 squared, 1.5625; half a notch from a fine
    // wheel gives about 1.118, and turning back gives the inverse.
    const double steps = e->angleDelta().y() / 120.0;
    if (steps == 0) return;
    const double factor = std::pow(kZoomStep, steps);
    if (m_following) {
        setViewport(m_view.zoomedAround(m_view.widthPx, factor));
    } else {
        // A pointer over the channel names counts as the plot's left edge.
        const double x = std::clamp(plotX(e->position().x()), 0.0, static_cast<double>(m_view.widthPx));
        setViewport(m_view.zoomedAround(x, factor));
    }
    e->accept();
}

void TimelineCanvas::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    m_dragging = true;
    m_dragX = e->position().x();
    setFocus(Qt::MouseFocusReason);
}

void TimelineCanvas::mouseMoveEvent(QMouseEvent* e) {
    const double x = e->position().x();
    // The button state is tested too, so a release that never reached the widget does not leave
    // the view dragging.
    if (m_dragging && (e->buttons() & Qt::LeftButton)) {
        // The picture moves with the pointer: dragging right shows earlier times.
        const double dx = m_dragX - x;
        // Moved along at each event, so dx is the distance since the last one. From 300 to 320 it
        // is -20, which scrolls back 20 px and ends following.
        m_dragX = x;
        if (dx != 0) scrollByPixels(dx);
    }
    const double px = plotX(x);
    // Mouse tracking is on, so the cursor follows the pointer without a button as well. It is
    // placed after the scroll, because timeAt() has to use the moved view.
    if (px >= 0 && px <= m_view.widthPx) setCursorMs(static_cast<qint64>(std::llround(m_view.timeAt(px))));
}

void TimelineCanvas::mouseReleaseEvent(QMouseEvent*) { m_dragging = false; }

void TimelineCanvas::keyPressEvent(QKeyEvent* e) {
    const bool shift = e->modifiers() & Qt::ShiftModifier;
    switch (e->key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal: zoomAroundCursor(kZoomStep); break;
    case Qt::Key_Minus:
    case Qt::Key_Underscore: zoomAroundCursor(1 / kZoomStep); break;
    case Qt::Key_Left:
        // With a minute in view, Shift moves the cursor by 1200 ms; without it the view scrolls by
        // a tenth of its width, 6 s.
        if (shift) setCursorMs(cursorMs() - static_cast<qint64>(m_view.spanMs() / 50));
        else scrollByPixels(-m_view.widthPx / 10.0);
        break;
    case Qt::Key_Right:
        if (shift) setCursorMs(cursorMs() + static_cast<qint64>(m_view.spanMs() / 50));
        else scrollByPixels(m_view.widthPx / 10.0);
        break;
    case Qt::Key_PageUp: scrollByPixels(-m_view.widthPx); break;
    case Qt::Key_PageDown: scrollByPixels(m_view.widthPx); break;
    case Qt::Key_Home: goToStart(); break;
    case Qt::Key_End: goToPresent(); break;
    case Qt::Key_Space: setFollowing(!m_following); break;
    // Returns before accept(), leaving keys not used here to the base class.
    default: QWidget::keyPressEvent(e); return;
    }
    e->accept();
}

void TimelineCanvas::changeEvent(QEvent* e) {
    if (e->type() == QEvent::LanguageChange) {
        setAccessibleName(Tq38::tr("时间线"));
        // Forces the description to be built and stored again in the new language.
        m_description.clear();
        updateDescription();
        update();
    }
    QWidget::changeEvent(e);
}
