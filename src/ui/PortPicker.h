#pragma once
// The window's port list (ComboPort): one "COMn" entry per port with the
// port number kept as the entry's data, the tooltip saying what the selected
// port is, the position restored at load and the port a search found.
// Entries of other kinds (network endpoints) are to follow the COM ports,
// each with data of its own: currentPort() answers only for a COM entry.
#include <QObject>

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

    // The port number of the selected entry; empty when none is selected.
    std::optional<int> currentPort() const;
    // The selected entry's position (-1: none), as the settings keep it.
    int currentIndex() const;

private:
    void selectionChanged();
    void updateTooltip();
    std::optional<int> portAt(int index) const;
    void addComPort(int port);

    PortList& m_list;
    const PortLayer& m_io;
    std::string m_selectedDevice;   // of the selected port, when it was selected
};
