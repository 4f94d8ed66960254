#pragma once
// The timeline's drawing: the ten channels IN1..IN4, RY1..RY6 as logic
// traces over time, newest at the right, drawn with QPainter from a
// record::Timeline that someone else feeds (the record goes on while no
// timeline is shown).
//
// On is a red line high in the trace with a light red fill below it, off a
// black line low in it, unknown (no answer, offline) a grey hatched band, and
// none (not reading) is left blank. Where a column of pixels holds more than
// one level, all of them are drawn: an edge, or a dense stretch that reads as
// a block at a wide zoom. Each trace's label shows its state at the cursor
// and its count of changes in the visible span.
//
// Keys: + / - zoom around the cursor, Left / Right scroll a tenth of the
// width, Page Up / Page Down a width, Shift+Left / Shift+Right move the
// cursor, Home the record's start, End the present (following again), Space
// pauses following. Mouse: the wheel zooms around the pointer, dragging
// scrolls, the cursor follows the pointer. While following, zooming keeps the
// present at the right edge.
//
// For screen readers the canvas is named "时间线" and its description tells
// the cursor's time and the state of each channel there.
#include <QWidget>

#include <cstdint>
#include <functional>

#include "Timeline.h"
#include "TimelineViewport.h"

class TimelineCanvas : public QWidget {
    Q_OBJECT
public:
    // timeline must outlive the canvas.
    explicit TimelineCanvas(const record::Timeline& timeline, QWidget* parent = nullptr);

    // The present, in ms since 1970 (UTC); the system clock unless set.
    void setClock(std::function<qint64()> now);
    qint64 now() const { return m_now(); }

    const record::Viewport& viewport() const { return m_view; }
    // Shows span ms ending at endMs (tests, the window's first show).
    void setView(double endMs, double spanMs);
    bool following() const { return m_following; }
    void setFollowing(bool follow);
    // The time of the cursor line; the right edge when none was placed.
    qint64 cursorMs() const;
    void setCursorMs(qint64 t);
    void zoomAroundCursor(double factor);
    void scrollByPixels(double dx);
    // Back to the present, following it.
    void goToPresent();
    void goToStart();
    // Called by the window's timer: moves with the present while following.
    void tick();

    // Draws the visible span into size (the widget's own paint, the PNG and
    // SVG exports, tests).
    void render(QPainter& p, const QSize& size) const;
    // The geometry render() uses: where the traces are drawn, the band of
    // one channel, the x of a time, the y of a level's line.
    static constexpr int kLabelWidth = 150;
    static QRect plotRect(const QSize& size);
    static QRect bandRect(int channel, const QSize& size);
    double xAtTime(double timeMs, const QSize& size) const;
    static int highY(const QRect& band) { return band.top() + band.height() / 5; }
    static int lowY(const QRect& band) { return band.bottom() - band.height() / 5; }
    static const QColor& onColor();
    static const QColor& onFillColor();
    static const QColor& offColor();
    static const QColor& unknownColor();

    // "开", "关", "未知", "—" in the current language.
    static QString levelText(record::Level level);
    // The cursor's time and the ten states, as the description says them.
    QString cursorText() const;

    QSize sizeHint() const override { return {900, 420}; }
    QSize minimumSizeHint() const override { return {kLabelWidth + 200, 260}; }

signals:
    void cursorChanged();
    void followingChanged(bool following);

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void wheelEvent(QWheelEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    void setViewport(const record::Viewport& v);
    void updateDescription();
    QString statesText() const;
    double plotX(double widgetX) const { return widgetX - plotRect(size()).left(); }
    void drawTrace(QPainter& p, int channel, const QRect& band, const record::Viewport& v, int plotLeft) const;
    void drawAxis(QPainter& p, const QRect& plot, const record::Viewport& v) const;

    const record::Timeline& m_timeline;
    std::function<qint64()> m_now;
    record::Viewport m_view;
    bool m_following = true;
    bool m_cursorPlaced = false;
    qint64 m_cursorMs = 0;
    bool m_dragging = false;
    double m_dragX = 0;
    QString m_description;
    QString m_describedStates;
};
