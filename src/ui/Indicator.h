#pragma once
// The indicators of the main window's inputs and relays.
#include <QColor>
#include <QWidget>

// A filled circle 25 px across; fill colour as 0x00BBGGRR, border in the
// window background colour.
class Indicator : public QWidget {
    Q_OBJECT
public:
    explicit Indicator(QWidget* parent = nullptr);
    int fillColor() const { return m_bgr; }
    void setFillColor(int bgr);
    static QColor colorOf(int bgr);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int m_bgr = 0x404040;
};
