/*
 * Copies decoded module values into borrowed form widgets and keeps no values of its own. A reply
 * changes just the widgets it has a value for, while forget() sets every lamp back to unread.
 */
#include "ModuleView.h"

#include "Indicator.h"

#include <QComboBox>
#include <QLineEdit>

ModuleView::ModuleView(const std::array<Indicator*, 4>& inputs, const std::array<Indicator*, 6>& relays,
                       QLineEdit* address, QComboBox* deviceBaud)
    : m_inputs(inputs), m_relays(relays), m_address(address), m_deviceBaud(deviceBaud) {}

void ModuleView::show(const ReplyView::Result& reply) {
    for (std::size_t i = 0; i < reply.inputFill.size(); ++i)
        if (reply.inputFill[i]) m_inputs[i]->setFillColor(*reply.inputFill[i]);
    for (std::size_t i = 0; i < reply.relayFill.size(); ++i)
        if (reply.relayFill[i]) m_relays[i]->setFillColor(*reply.relayFill[i]);
    if (reply.stationAddress) m_address->setText(QString::number(*reply.stationAddress));
    // A code beyond the list's entries leaves the selection alone; setCurrentIndex() would
    // otherwise clear it.
    if (reply.deviceBaudCode && *reply.deviceBaudCode < m_deviceBaud->count())
        m_deviceBaud->setCurrentIndex(*reply.deviceBaudCode);
}

void ModuleView::showChannel(int channel, int state) {
    // Channel 4 is m_relays[0] and channel 9 is m_relays[5]; a negative state means unread, not
    // off.
    Indicator* lamp = channel < 4 ? m_inputs[static_cast<std::size_t>(channel)] : m_relays[static_cast<std::size_t>(channel - 4)];
    lamp->setFillColor(state < 0 ? ReplyView::kLampUnread : state ? ReplyView::kLampOn : ReplyView::kLampOff);
}

void ModuleView::forget() {
    for (Indicator* lamp : m_inputs) lamp->setFillColor(ReplyView::kLampUnread);
    for (Indicator* lamp : m_relays) lamp->setFillColor(ReplyView::kLampUnread);
}
