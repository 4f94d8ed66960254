#pragma once
// The main window's port list.
#include <QComboBox>
#include <functional>

// A drop-down list that runs beforePopup each time it is opened: the window
// looks again at the ports present.
class PortList : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;
    std::function<void()> beforePopup;
    void showPopup() override {
        if (beforePopup) beforePopup();
        QComboBox::showPopup();
    }
};
