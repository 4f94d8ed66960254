/*
 * Fills the combo box with COM ports and then endpoints, telling them apart by the type of the
 * entry's data: an int is a port, a string a URL. Both setters rebuild the whole list through
 * fill(), which carries the selection over. Each selection change passes through
 * selectionChanged(), which remembers the port's device for the next rebuild and renews the
 * tooltip.
 */
#include "PortPicker.h"

#include "NetworkEndpoint.h"
#include "PortLayer.h"
#include "PortList.h"
#include "SystemPorts.h"
#include "UiText.h"

#include <string>

PortPicker::PortPicker(PortList& list, const PortLayer& io, QObject* parent)
    : QObject(parent), m_list(list), m_io(io) {
    connect(&m_list, &QComboBox::currentIndexChanged, this, &PortPicker::selectionChanged);
}

void PortPicker::selectionChanged() {
    const std::optional<int> port = currentPort();
    m_selectedDevice = port ? m_io.deviceName(*port) : std::string();
    updateTooltip();
}

void PortPicker::addComPort(int port) { m_list.addItem(QString::fromStdString(ComPortName(port)), port); }

std::optional<int> PortPicker::portAt(int index) const {
    // With index -1 the data is an invalid QVariant, so no selection gives an empty result as an
    // endpoint does.
    const QVariant data = m_list.itemData(index);
    if (data.typeId() != QMetaType::Int) return std::nullopt;
    return data.toInt();
}

void PortPicker::setPorts(const std::vector<int>& comPorts) { fill(comPorts); }

void PortPicker::setEndpoints(const QStringList& urls) {
    m_endpoints = urls;
    fill(m_comPorts);
}

bool PortPicker::selectEndpoint(const QString& url) {
    const int i = m_list.findData(url);
    if (i >= 0) m_list.setCurrentIndex(i);
    return i >= 0;
}

QString PortPicker::currentEndpoint() const {
    const QVariant data = m_list.itemData(m_list.currentIndex());
    return data.typeId() == QMetaType::QString ? data.toString() : QString();
}

void PortPicker::fill(const std::vector<int>& comPorts) {
    m_comPorts = comPorts;
    const std::optional<int> selected = currentPort();
    const QString selectedEndpoint = currentEndpoint();
    // Taken before the list is cleared, along with the selected port and URL, since clearing loses
    // the selection.
    const std::string selectedDevice = m_selectedDevice;   // as it was when the port was selected
    // Without this, clear() and the first addItem(), which selects its entry, would run
    // selectionChanged() and overwrite the remembered device.
    m_list.blockSignals(true);
    m_list.clear();
    int keep = -1;
    for (int port : comPorts) {
        addComPort(port);
        // The device outranks the number: if COM5's device is now at COM7, COM7 is selected, and a
        // different device at COM5 is not.
        if (selected && (selectedDevice.empty() ? port == *selected : m_io.deviceName(port) == selectedDevice))
            keep = m_list.count() - 1;
    }
    for (const QString& url : m_endpoints) {
        m_list.addItem(url, url);
        if (url == selectedEndpoint) keep = m_list.count() - 1;
    }
    m_list.setCurrentIndex(keep);
    m_list.blockSignals(false);
    // Called by hand because the signals were blocked. If nothing was kept, this also empties the
    // remembered device, so a port that returns later is not selected again by itself.
    selectionChanged();
}

void PortPicker::restore(long long position) {
    // The range is checked before the cast, so a huge stored value cannot wrap into a valid
    // position.
    m_list.setCurrentIndex(position >= 0 && position < m_list.count() ? static_cast<int>(position) : -1);
}

bool PortPicker::select(int comPort) {
    for (int i = 0; i < m_list.count(); ++i) {
        if (portAt(i) == comPort) {
            m_list.setCurrentIndex(i);
            return true;
        }
    }
    return false;
}

std::optional<int> PortPicker::currentPort() const { return portAt(m_list.currentIndex()); }

int PortPicker::currentIndex() const { return m_list.currentIndex(); }

void PortPicker::updateTooltip() {
    const QString text = m_list.currentText();
    const std::optional<int> port = currentPort();
    // What the system says the port is (Windows: "USB-SERIAL CH340 (1A86:7523)"), else its device.
    const std::string dev = port ? PortDescription(m_io, *port) : std::string();
    if (!currentEndpoint().isEmpty()) {
        m_list.setToolTip(IsGatewayPort(text.toStdString()) ? Tq38::tr("Modbus TCP 网关: ") + text
                                                            : Tq38::tr("串口服务器: ") + text);
        return;
    }
    m_list.setToolTip(text.isEmpty() || dev.empty() ? text : text + u(" → ") + QString::fromStdString(dev));
}
