/*
 * Runs the life of a network endpoint: it is chosen, connected in the background, put under the
 * port object, and dropped or re-opened. OpenEndpoint and ReopenEndpoint both hand a link to the
 * opener, whose single finished signal arrives in ConnectFinished; a set m_reopenDone marks the
 * outcome as a re-opening's. TakeLink and DropLink change the route, the framing and m_link
 * together, so these three have to stay in step. m_lostUrl holds the endpoint between a dropped
 * connection and its successful re-opening.
 */
#include "ConnectionController.h"

#include "ConnectionDialog.h"
#include "EndpointOpener.h"
#include "Module.h"
#include "NetworkEndpoint.h"
#include "NetworkLink.h"
#include "PortPicker.h"
#include "RequestQueue.h"
#include "SearchController.h"
#include "UiText.h"
#include "cComm.h"

#include <QComboBox>
#include <QPushButton>
#include <QWidget>

ConnectionController::ConnectionController(QWidget& window, PortPicker& ports, QComboBox& rate, QPushButton& search,
                                           RequestQueue& requests, const SearchController& searchRun, PortLayer& io,
                                           const QString& settingsFile, std::function<bool()> settingsUsable,
                                           LinkMaker makeLink)
    : QObject(&window), m_window(window), m_ports(ports), m_rate(rate), m_search(search), m_requests(requests),
      m_searchRun(searchRun), m_settingsFile(settingsFile), m_settingsUsable(std::move(settingsUsable)),
      m_makeLink(std::move(makeLink)), m_router(std::make_unique<RoutedPortLayer>(io)) {
    if (!m_makeLink)
        m_makeLink = [](const std::string& url, int timeoutMs) {
            return std::shared_ptr<NetworkLink>(NetworkLink::ForUrl(url, timeoutMs));
        };
    setObjectName(QStringLiteral("connectionController"));
    m_opener = new EndpointOpener(this);
    connect(m_opener, &EndpointOpener::finished, this, &ConnectionController::ConnectFinished);
    m_rateTip = m_rate.toolTip();
    m_searchTip = m_search.toolTip();
}

ConnectionController::~ConnectionController() = default;

bool ConnectionController::connecting() const { return m_opener->busy(); }

void ConnectionController::cancel() {
    // The callback of a re-opening is dropped without being called, so whoever started it mustn't
    // wait for an answer after a cancel.
    m_opener->cancel();
    m_reopenDone = nullptr;
}

QString ConnectionController::endpoint() const { return m_link ? QString::fromStdString(m_link->url()) : m_lostUrl; }

void ConnectionController::retranslate() {
    // The widgets must already carry the form's newly translated tooltips here. PortChosen then
    // puts the endpoint's texts over them again if an endpoint is selected.
    m_rateTip = m_rate.toolTip();
    m_searchTip = m_search.toolTip();
    PortChosen();
}

void ConnectionController::ComPortOpened() {
    // With no endpoint stored there is nothing to forget, and the settings aren't written.
    if (m_conn.endpoint.isEmpty()) return;
    m_conn.endpoint.clear();
    SaveConnection();
}

void ConnectionController::LoadConnection(bool settingsUsable) {
    if (settingsUsable) m_conn = readStoredConnection(m_settingsFile);
    for (const QString& line : m_conn.problems) emit logLine(line);
    // Cleared once logged, so that a later load without usable settings doesn't report the same
    // lines again.
    m_conn.problems.clear();
    m_station.choose(m_conn.station);
    ShowEndpoints();
    if (!m_conn.endpoint.isEmpty()) {
        // A stored endpoint missing from the recent ones is added first, so the list holds it by
        // the time it is selected.
        if (!m_conn.recent.contains(m_conn.endpoint)) m_conn.recent = rememberEndpoint(m_conn.recent, m_conn.endpoint);
        ShowEndpoints();
        m_ports.selectEndpoint(m_conn.endpoint);
    }
    PortChosen();
}

void ConnectionController::SaveConnection() {
    if (m_settingsUsable()) writeStoredConnection(m_settingsFile, m_conn);
}

// The endpoints opened before, the latest first, and one chosen in the dialog but not yet opened.
void ConnectionController::ShowEndpoints() {
    QStringList shown = m_conn.recent;
    // Without this a new endpoint from the dialog would be absent from the list, as it joins the
    // recent ones only after it has been opened.
    if (!m_chosenEndpoint.isEmpty() && !shown.contains(m_chosenEndpoint)) shown.prepend(m_chosenEndpoint);
    m_ports.setEndpoints(shown);
}

// The rate list is a serial port's, and the search looks for COM ports at station 0 only.
void ConnectionController::PortChosen() {
    const bool endpoint = !m_ports.currentEndpoint().isEmpty();
    m_rate.setEnabled(!endpoint);
    m_rate.setToolTip(endpoint ? Tq38::tr("串口服务器或网关设置线路的波特率, 此处不适用") : m_rateTip);
    m_search.setToolTip(endpoint ? Tq38::tr("自动查找只在串口上查找站号 0 的模块; 请先选择一个串口") : m_searchTip);
    // The search button is touched only while the port object is closed and neither a search nor a
    // connect is running; in other states its setting is left as it is.
    if (m_comm && !m_comm->PortOpen() && !m_searchRun.running() && !m_opener->busy()) m_search.setEnabled(!endpoint);
    emit actionsChanged();
}

void ConnectionController::Connection_Click() {
    Connection current;
    // When a COM port is selected no URL parses, and current keeps its default kind, Serial.
    if (const std::optional<Connection> e = Connection::fromUrl(m_ports.currentEndpoint())) current = *e;
    current.station = m_station.station();
    current.netTimeoutMs = m_conn.netTimeoutMs;
    auto* dialog = new ConnectionDialog(current, &m_window);
    // The dialog deletes itself after closing, and open() returns at once. The deletion is
    // deferred to the event loop, so the accepted handler can still read the dialog.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [this, dialog] { ApplyConnection(dialog->connection()); });
    dialog->open();
}

// The station from the next command on; an endpoint or a COM port chosen for the next 打开.
void ConnectionController::ApplyConnection(const Connection& c) {
    // Station and timeout are taken over even while a port is open; the choice of port is left
    // alone until it is closed.
    m_station.choose(c.station);
    m_conn.station = c.station;
    m_conn.netTimeoutMs = c.netTimeoutMs;
    emit logLine(Tq38::tr("站号: %1").arg(c.station));
    // An endpoint being re-opened counts as open: it stays the one chosen.
    const bool open = (m_comm && m_comm->PortOpen()) || !m_lostUrl.isEmpty();
    if (!open && c.network()) {
        m_chosenEndpoint = c.url();
        ShowEndpoints();
        m_ports.selectEndpoint(m_chosenEndpoint);
    } else if (!open && !m_ports.currentEndpoint().isEmpty()) {
        m_ports.restore(0);   // a COM port: the first
    }
    SaveConnection();
}

void ConnectionController::OpenEndpoint(const QString& url) {
    std::shared_ptr<NetworkLink> link = m_makeLink(url.toStdString(), m_conn.netTimeoutMs);
    if (!link) return;   // the list holds well-formed URLs only
    // Clearing the callback makes ConnectFinished treat the outcome as the operator's own, with
    // log lines and a stored endpoint.
    m_reopenDone = nullptr;
    m_requests.reset();
    emit logLine(Tq38::tr("正在连接 %1 ...").arg(url));
    // Started before the signals go out, so connecting() is already true when their receivers ask.
    m_opener->start(std::move(link));
    emit buttonStateChanged();
    m_search.setEnabled(false);
    emit actionsChanged();
}

void ConnectionController::ConnectFinished(bool ok, const QString& reason) {
    if (!m_reopenDone) {
        EndpointOpened(ok, reason);
        return;
    }
    // Moved out and cleared before the call, because done may start the next attempt at once;
    // clearing afterwards would erase that attempt's callback.
    const Reconnector::Done done = std::move(m_reopenDone);
    m_reopenDone = nullptr;
    ok = ok && m_comm && m_opener->link() && TakeLink(m_opener->link());
    // Kept after a failure, since the next ReopenEndpoint takes its URL from here.
    if (ok) m_lostUrl.clear();
    done(ok);
}

bool ConnectionController::TakeLink(const std::shared_ptr<NetworkLink>& link) {
    // Route and framing are set before OpenComm because the port object opens through the router.
    // If it doesn't open, DropLink takes both back, so no half-open endpoint remains.
    m_link = link;
    m_router->setRoute(&m_link->layer());
    m_requests.setFraming(m_link->gateway() ? ReplyRules::Framing::Mbap : ReplyRules::Framing::Rtu);
    // The device server sets the line's rate; the module's own default times the window's waits.
    m_comm->OpenComm(1, Module::kDefaultRate);
    if (m_comm->PortOpen()) return true;
    DropLink();
    return false;
}

void ConnectionController::EndpointOpened(bool ok, const QString& reason) {
    if (!m_comm) return;
    std::shared_ptr<NetworkLink> link = m_opener->link();
    // After a failed connect the opener has released its link, so the URL comes from the port list
    // instead.
    const QString url = link ? QString::fromStdString(link->url()) : m_ports.currentEndpoint();
    const bool gateway = IsGatewayPort(url.toStdString());
    // ok can still turn false here: the network connection stands but the port object didn't open.
    // The reason may then be empty, and the general error text stands in for it.
    if (ok && link) ok = TakeLink(link);
    if (ok) {
        m_requests.resetCounts();
        emit endpointConnected();
        emit logLine(Tq38::tr("已连接 %1, 站号 %2").arg(url).arg(m_station.station()));
        m_conn.endpoint = url;
        m_conn.recent = rememberEndpoint(m_conn.recent, url);
        // The endpoint is among the recent ones now, so it no longer needs its separate place at
        // the head of the list.
        if (m_chosenEndpoint == url) m_chosenEndpoint.clear();
        ShowEndpoints();
        SaveConnection();
    } else {
        const QString why = reason.isEmpty() ? QString::fromLatin1(SioErrorText(SIO_NODEVICE)) : reason;
        emit logLine(gateway ? Tq38::tr("%1: 无法连接 (%2); 请检查网关的地址和端口 (Modbus TCP: 502), 它是否开着、"
                                        "能否访问, 是否还接受一个客户端")
                                   .arg(url, why)
                             : Tq38::tr("%1: 无法连接 (%2); 请检查串口服务器的地址和端口, 它是否开着、能否访问, "
                                        "是否工作在 TCP 服务器 (raw) 模式")
                                   .arg(url, why));
    }
    emit buttonStateChanged();
    m_search.setEnabled(false);
    // After a failure PortChosen decides the search button anew: enabled for a COM port, still
    // disabled for an endpoint. It can do so because the opener ends its busy state before it
    // reports.
    if (!ok) PortChosen();
    emit actionsChanged();
}

void ConnectionController::ForgetEndpoint() {
    DropLink();
    m_lostUrl.clear();
}

void ConnectionController::DropLink() {
    // The router holds a plain pointer into the link, so the route must go before the link is
    // released.
    m_router->setRoute(nullptr);
    m_requests.setFraming(ReplyRules::Framing::Rtu);
    m_link.reset();
}

void ConnectionController::EndpointLost() {
    if (!m_link) return;
    // The URL has to be copied before DropLink, which releases the link it is read from.
    m_lostUrl = QString::fromStdString(m_link->url());
    DropLink();
}

void ConnectionController::ReopenEndpoint(Reconnector::Done done) {
    std::shared_ptr<NetworkLink> link =
        m_comm && !m_lostUrl.isEmpty() ? m_makeLink(m_lostUrl.toStdString(), m_conn.netTimeoutMs) : nullptr;
    // In this case done runs before the method returns; otherwise it is called later from
    // ConnectFinished, or not at all after a cancel.
    if (!link) {
        done(false);
        return;
    }
    m_reopenDone = std::move(done);
    m_opener->start(std::move(link));
}
