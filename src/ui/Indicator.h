#pragma once
// The indicators of the main window's inputs and relays.
#include <QColor>
#include <QString>
#include <QWidget>

// A filled circle 25 px across; fill colour as 0x00BBGGRR, border in the
// window background colour.
//
// For assistive technology it is a text (Linux's accessibility bus knows no
// role for a lamp) named by its accessible name
// ("输入1", "继电器1", set by the form) whose state is its description and
// its value: "未读取" (dark grey, never read), "开" (red, value 1) or "关"
// (black, value 0). A change of state is announced (Qt's accessibility
// events), and the words follow the language.
class Indicator : public QWidget {
    Q_OBJECT
public:
    explicit Indicator(QWidget* parent = nullptr);
    int fillColor() const { return m_bgr; }
    void setFillColor(int bgr);
    static QColor colorOf(int bgr);

    // The state shown, in the current language.
    QString stateText() const;
    // 1 on, 0 off, -1 never read.
    int stateValue() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void changeEvent(QEvent* e) override;

private:
    void updateDescription();

    int m_bgr = 0x404040;
};
