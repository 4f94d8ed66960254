#pragma once
// What the form shows of the module: the lamps of its four inputs and six
// relays, its station address and its baud rate in the device baud list.
#include "ReplyView.h"

#include <array>

class Indicator;
class QComboBox;
class QLineEdit;

class ModuleView {
public:
    ModuleView(const std::array<Indicator*, 4>& inputs, const std::array<Indicator*, 6>& relays, QLineEdit* address,
               QComboBox* deviceBaud);

    // Shows the values a decoded reply carries; everything else stays.
    void show(const ReplyView::Result& reply);
    // A channel as live reading read it: 0-3 the inputs, 4-9 the relays.
    void showChannel(int channel, int state);
    // A port opened: whatever the lamps showed was read from the module at
    // the other end before, which may be another one or may have changed
    // meanwhile; every lamp is unread until a read answers.
    void forget();

private:
    std::array<Indicator*, 4> m_inputs;
    std::array<Indicator*, 6> m_relays;
    QLineEdit* m_address;
    QComboBox* m_deviceBaud;
};
