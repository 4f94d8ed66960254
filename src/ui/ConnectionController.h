#pragma once
// ConnectionController: the window's connections (文件 → 连接设置…): COM ports,
// device servers and gateways in the port list, the station commands go to,
// and opening an endpoint off the GUI thread, by the operator or again after
// its connection dropped. It keeps the stored connection and routes the port
// object's layer to the endpoint open now.
#include "Connection.h"
#include "Reconnector.h"
#include "RoutedPortLayer.h"
#include "StationFollower.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class EndpointOpener;
class NetworkLink;
class PortLayer;
class PortPicker;
class QComboBox;
class QPushButton;
class QWidget;
class RequestQueue;
class SearchController;
class cComm;

// A named child of the window ("connectionController"). The port object is
// lent from the load to the unload (setComm).
class ConnectionController : public QObject {
    Q_OBJECT
public:
    // ports: the port list; rate: the rate list; search: the search button
    // (their tooltips now are the form's own); settingsUsable says whether the
    // settings file may be read and written (and says so when not); makeLink
    // makes an endpoint's link (empty: NetworkLink::ForUrl).
    using LinkMaker = std::function<std::shared_ptr<NetworkLink>(const std::string& url, int connectTimeoutMs)>;
    ConnectionController(QWidget& window, PortPicker& ports, QComboBox& rate, QPushButton& search,
                         RequestQueue& requests, const SearchController& searchRun, PortLayer& io,
                         const QString& settingsFile, std::function<bool()> settingsUsable, LinkMaker makeLink = {});
    ~ConnectionController() override;

    // The port object's layer: the system's, or an endpoint's while one is open.
    PortLayer& layer() { return *m_router; }
    void setComm(cComm* comm) { m_comm = comm; }
    StationFollower& station() { return m_station; }
    // The endpoint open now (null when none).
    const std::shared_ptr<NetworkLink>& link() const { return m_link; }
    // The URL of the endpoint open now, or of the one being re-opened after
    // its connection dropped; "" for a COM port.
    QString endpoint() const;
    bool connecting() const;
    // Gives up a connect under way (the operator's, or a re-opening's).
    void cancel();

    void Connection_Click();
    void ApplyConnection(const Connection& c);
    void LoadConnection(bool settingsUsable);
    void SaveConnection();
    void ShowEndpoints();
    void PortChosen();
    void OpenEndpoint(const QString& url);
    void EndpointOpened(bool ok, const QString& reason);
    void ForgetEndpoint();
    // The endpoint's connection dropped and the port object was closed: the
    // link goes, the endpoint is kept (selected and stored) for re-opening.
    void EndpointLost();
    // One attempt to connect the lost endpoint again, off the GUI thread:
    // done(true) once the port object is open through it again, else
    // done(false). Nothing is logged: the window says what the retrying does.
    void ReopenEndpoint(Reconnector::Done done);
    // A COM port was opened: the stored endpoint is forgotten.
    void ComPortOpened();
    // Another language: the form's own tooltips again.
    void retranslate();

signals:
    void logLine(const QString& line);
    // The port's buttons (SetButtonState) and the menus' state (UpdateActions).
    void buttonStateChanged();
    void actionsChanged();
    // An endpoint was opened: the record starts again with the port.
    void endpointConnected();

private:
    // The opener's outcome: the operator's 打开, or a re-opening's attempt.
    void ConnectFinished(bool ok, const QString& reason);
    // The port object opened through link; false (and the link dropped) when it would not open.
    bool TakeLink(const std::shared_ptr<NetworkLink>& link);
    void DropLink();

    QWidget& m_window;
    PortPicker& m_ports;
    QComboBox& m_rate;
    QPushButton& m_search;
    RequestQueue& m_requests;
    const SearchController& m_searchRun;
    QString m_settingsFile;
    std::function<bool()> m_settingsUsable;
    LinkMaker m_makeLink;
    cComm* m_comm = nullptr;

    std::unique_ptr<RoutedPortLayer> m_router;
    std::shared_ptr<NetworkLink> m_link;   // the endpoint open now
    EndpointOpener* m_opener = nullptr;
    QString m_lostUrl;                // the endpoint whose connection dropped, while it is re-opened
    Reconnector::Done m_reopenDone;   // the re-opening's attempt under way
    StoredConnection m_conn;
    QString m_chosenEndpoint;   // listed from the dialog, not yet opened
    StationFollower m_station;
    QString m_rateTip, m_searchTip;   // the form's own tooltips
};
