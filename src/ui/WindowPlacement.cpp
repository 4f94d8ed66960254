#include "WindowPlacement.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>

namespace {

// The position of w's frame that centres the frame (or, before it is known,
// the window) on the available area.
QPoint centredFramePosition(const QWidget* w) {
    QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    if (!screen) return w->pos();
    const QRect area = screen->availableGeometry();
    const QSize outer = w->frameGeometry().size();
    return {area.x() + (area.width() - outer.width()) / 2, area.y() + (area.height() - outer.height()) / 2};
}

// Watches the window until its frame is known, centres it once more, and goes.
class FramedCentring : public QObject {
public:
    explicit FramedCentring(QWidget* w) : QObject(w), m_window(w) { w->installEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* e) override {
        // Framed by now: moved into its frame, painted or activated once mapped
        // (a window whose place was set before it was made may not move).
        const bool mapped = e->type() == QEvent::Move || e->type() == QEvent::Paint ||
                            e->type() == QEvent::WindowActivate;
        if (watched == m_window && mapped && m_window->frameGeometry().size() != m_window->size()) {
            m_window->removeEventFilter(this);
            m_window->move(centredFramePosition(m_window));
            deleteLater();
        }
        return false;
    }

private:
    QPointer<QWidget> m_window;
};

}   // namespace

void placeCentred(QWidget* w) {
    // QWidget::move places a window's frame; its size is the window's until framed.
    w->move(centredFramePosition(w));
    if (w->frameGeometry().size() == w->size()) new FramedCentring(w);
}
