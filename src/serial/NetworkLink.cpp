/*
 * Builds a link from an endpoint URL, or none when the URL does not parse.
 */
#include "NetworkLink.h"

#include "NetworkEndpoint.h"

std::unique_ptr<NetworkLink> NetworkLink::ForUrl(const std::string& url, int connectTimeoutMs) {
    std::string host;
    int port = 0;
    if (!ParseNetworkPort(url, host, port)) return nullptr;
    return std::make_unique<NetworkLink>(host, port, IsGatewayPort(url), url, connectTimeoutMs);
}

// url is moved from before m_mbap is built, so the name comes from m_url, which is declared first.
NetworkLink::NetworkLink(const std::string& host, int tcpPort, bool gateway, std::string url, int connectTimeoutMs)
    : m_url(std::move(url)), m_gateway(gateway), m_tcp(host, tcpPort, connectTimeoutMs), m_mbap(m_tcp, m_url) {}

NetworkLink::~NetworkLink() = default;
