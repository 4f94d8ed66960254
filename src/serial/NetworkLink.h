#pragma once
// The port layers a network endpoint's URL (NetworkEndpoint.h) is reached
// through: a serial device server's TCP connection (TcpPortLayer, RTU frames
// over TCP), and for a Modbus TCP gateway the Modbus TCP framing over it
// (MbapPortLayer, the station as unit id, answers in Framing::Mbap). tq38ctl
// and the window both open endpoints through it. Plain C++, no Qt.
//
// The window connects through connectAhead() and then uses layer(); both are
// virtual so that a link standing on a port layer in memory can take the
// place of a network in tests of the window on simulated time.
#include "MbapPortLayer.h"
#include "TcpPortLayer.h"

#include <memory>
#include <string>

class NetworkLink {
public:
    // The link for url, connecting within connectTimeoutMs; null when url is not an endpoint's.
    static std::unique_ptr<NetworkLink> ForUrl(const std::string& url,
                                               int connectTimeoutMs = TcpPortLayer::kConnectTimeoutMs);
    NetworkLink(const std::string& host, int tcpPort, bool gateway, std::string url, int connectTimeoutMs);
    virtual ~NetworkLink();
    NetworkLink(const NetworkLink&) = delete;
    NetworkLink& operator=(const NetworkLink&) = delete;

    // What requests go through (port 1): the gateway's framing, else the connection.
    virtual PortLayer& layer() { return m_gateway ? static_cast<PortLayer&>(m_mbap) : m_tcp; }
    // Connects now, on the caller's thread, for the next open of layer()
    // (TcpPortLayer::connectAhead); why not in connectError().
    virtual int connectAhead() { return m_tcp.connectAhead(); }
    virtual std::string connectError() const { return m_tcp.lastError(); }
    TcpPortLayer& tcp() { return m_tcp; }
    // The gateway's framing; null for a device server.
    MbapPortLayer* gateway() { return m_gateway ? &m_mbap : nullptr; }
    const std::string& url() const { return m_url; }

private:
    std::string m_url;
    bool m_gateway;
    TcpPortLayer m_tcp;
    MbapPortLayer m_mbap;
};
