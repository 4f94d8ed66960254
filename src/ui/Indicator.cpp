#include "Indicator.h"

#include <QPainter>

Indicator::Indicator(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setFocusPolicy(Qt::NoFocus);
}

QColor Indicator::colorOf(int bgr) { return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF); }

void Indicator::setFillColor(int bgr) {
    bgr &= 0xFFFFFF;
    if (bgr == m_bgr) return;
    m_bgr = bgr;
    update();
}

void Indicator::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(palette().color(QPalette::Window), 1));
    p.setBrush(colorOf(m_bgr));
    p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}
