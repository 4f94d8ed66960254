/*
 * Paints a coloured circle and reports the same state to assistive technology. The fill colour is
 * the only state kept: the on, off or never-read value is derived from it, and the words from that
 * value. A colour change therefore repaints, renews the description and announces the value, while
 * a language change renews only the words. The accessible object holds no copy and asks the widget
 * each time.
 */
#include "Indicator.h"

#include "ReplyView.h"
#include "UiText.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QEvent>
#include <QPainter>

namespace {

// Must equal the initial m_bgr in Indicator.h; otherwise a fresh indicator would count as on.
constexpr int kNeverRead = 0x404040;

// What a screen reader sees of an indicator: its role, its name (the
// widget's accessible name), its state as description and value.
class IndicatorAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit IndicatorAccessible(Indicator* w) : QAccessibleWidget(w, QAccessible::StaticText) {}

    Indicator* indicator() const { return static_cast<Indicator*>(widget()); }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return indicator()->stateText();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        s.checkable = true;
        // Off and never read both come out unchecked; only the value and the words tell them
        // apart.
        s.checked = indicator()->stateValue() == 1;
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType t) override {
        // The cast must come before the conversion to void*, because the second base lies at a
        // different address from the first.
        if (t == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    QVariant currentValue() const override { return indicator()->stateValue(); }
    void setCurrentValue(const QVariant&) override {}   // shows the module; the operator cannot set it
    QVariant maximumValue() const override { return 1; }
    QVariant minimumValue() const override { return -1; }
    QVariant minimumStepSize() const override { return 1; }
};

QAccessibleInterface* indicatorFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("Indicator") && object && object->isWidgetType())
        return new IndicatorAccessible(static_cast<Indicator*>(object));
    return nullptr;
}

}   // namespace

Indicator::Indicator(QWidget* parent) : QWidget(parent) {
    // installFactory returns void, so the comma supplies a value for the static, whose initialiser
    // runs once, for the first Indicator.
    static const bool factoryInstalled = (QAccessible::installFactory(indicatorFactory), true);
    Q_UNUSED(factoryInstalled);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setFocusPolicy(Qt::NoFocus);
    updateDescription();
}

// The low byte is red: 0x0000FF gives (255, 0, 0).
QColor Indicator::colorOf(int bgr) { return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF); }

int Indicator::stateValue() const {
    if (m_bgr == kNeverRead) return -1;
    // Any colour other than the never-read grey and kLampOff counts as on.
    return m_bgr == ReplyView::kLampOff ? 0 : 1;
}

QString Indicator::stateText() const {
    switch (stateValue()) {
    case -1: return Tq38::tr("未读取");
    case 0: return Tq38::tr("关");
    default: return Tq38::tr("开");
    }
}

void Indicator::setFillColor(int bgr) {
    // Without the mask, a set top byte would make equal colours differ and defeat the comparisons
    // with m_bgr.
    bgr &= 0xFFFFFF;
    if (bgr == m_bgr) return;
    m_bgr = bgr;
    update();
    updateDescription();
    QAccessibleValueChangeEvent e(this, stateValue());
    QAccessible::updateAccessibility(&e);
}

// The description is the state in words; Qt announces a new one
// (DescriptionChanged).
void Indicator::updateDescription() {
    const QString text = stateText();
    if (accessibleDescription() != text) setAccessibleDescription(text);
}

void Indicator::changeEvent(QEvent* e) {
    if (e->type() == QEvent::LanguageChange) updateDescription();
    QWidget::changeEvent(e);
}

void Indicator::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(palette().color(QPalette::Window), 1));
    p.setBrush(colorOf(m_bgr));
    // Half a pixel inward keeps the 1 px border, centred on the outline, inside the widget.
    p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}
