#pragma once
// The window's port list (ComboPort): one "COMn" entry per port with the
// port number kept as the entry's data, the tooltip saying what the selected
// port is, the position restored at load and the port a search found.
// Network endpoints ("tcp://192.168.1.20:4001") follow the COM ports, each
// with its URL as its data: currentPort() answers only for a COM entry,
// currentEndpoint() only for an endpoint.
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <vector>

class PortLayer;
class PortList;

class PortPicker : public QObject {
    Q_OBJECT
public:
    // list: the form's; io names the ports' devices and says what they are.
    PortPicker(PortList& list, const PortLayer& io, QObject* parent = nullptr);

    // One entry per port number, in that order. The selected port stays
    // selected while the device it had when it was selected is still there
    // (a port with no device known: while its number is); else nothing is
    // selected.
    void setPorts(const std::vector<int>& comPorts);
    // Selects the entry at a stored list position; a position out of the
    // list's range leaves it without a selection.
    void restore(long long position);
    // Selects port's entry (a search's result) when it is listed.
    bool select(int comPort);

    // The endpoints listed after the COM ports, in that order (the latest first).
    void setEndpoints(const QStringList& urls);
    // Selects url's entry when it is listed.
    bool selectEndpoint(const QString& url);
    // The URL of the selected entry when it is an endpoint; "" otherwise.
    QString currentEndpoint() const;

    // The port number of the selected entry; empty when none is selected.
    std::optional<int> currentPort() const;
    // The selected entry's position (-1: none), as the settings keep it.
    int currentIndex() const;

private:
    void selectionChanged();
    void updateTooltip();
    std::optional<int> portAt(int index) const;
    void addComPort(int port);
    void fill(const std::vector<int>& comPorts);

    PortList& m_list;
    const PortLayer& m_io;
    std::vector<int> m_comPorts;
    QStringList m_endpoints;
    std::string m_selectedDevice;   // of the selected port, when it was selected
};
