#pragma once
// The window 时间线 (Timeline): a window of its own beside the main window,
// showing a record::Timeline that live reading feeds (TimelineCanvas), with
// buttons for the present, pausing, zooming and exporting the visible span
// as PNG or SVG, and the cursor's states as a line of text below.
//
// It only reads the timeline and repaints at most four times a second while
// it is shown, so it never slows the polls; closing it hides it and the
// record goes on.
#include <QWidget>

#include <functional>

#include "Timeline.h"

class QLabel;
class QPushButton;
class QTimer;
class TimelineCanvas;

class TimelineWindow : public QWidget {
    Q_OBJECT
public:
    // timeline must outlive the window.
    explicit TimelineWindow(const record::Timeline& timeline, QWidget* parent = nullptr);

    TimelineCanvas* canvas() const { return m_canvas; }

    // Writes the visible span to path as a PNG or an SVG picture: "" on
    // success, else why not. A regular file is replaced whole; a device,
    // FIFO or symbolic link is written through as 保存 does.
    QString exportPng(const QString& path) const;
    QString exportSvg(const QString& path) const;
    static bool svgAvailable();

    // Repaints now (the window's timer does it four times a second).
    void refresh();

protected:
    void changeEvent(QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    void retranslate();
    void updateStatus();
    void exportWithDialog(bool svg);

    TimelineCanvas* m_canvas;
    QPushButton* m_present;
    QPushButton* m_pause;
    QPushButton* m_zoomIn;
    QPushButton* m_zoomOut;
    QPushButton* m_png;
    QPushButton* m_svg;
    QLabel* m_status;
    QTimer* m_timer;
};
