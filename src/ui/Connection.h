#pragma once
// The connection the window reaches its module through: a COM port, a serial
// device server (tcp://HOST:PORT, RTU frames over TCP) or a Modbus TCP
// gateway (modbus-tcp://HOST[:PORT], the station as unit id); the station the
// window's requests go to; and how long a network peer is given. Kept in
// section "Config" of the settings beside the port and rate:
//   Endpoint          the URL of the endpoint last opened; empty or absent: a COM port
//   Station           0..247; absent: 0
//   NetTimeout        ms a connection to an endpoint is given, 0..600000; absent: 3000
//   RecentEndpoint1-5 the endpoints opened, the latest first
// A bad value is ignored (the default stands) with one line saying so.
#include <QString>
#include <QStringList>

#include <optional>

struct Connection {
    enum Kind { Serial, DeviceServer, Gateway };

    // An endpoint's URL is at most this long; a longer text is not one.
    static constexpr int kMaxUrlLength = 300;
    static constexpr int kDefaultNetTimeoutMs = 3000;   // TcpPortLayer's: a routed network, a busy server
    static constexpr int kMaxNetTimeoutMs = 600000;
    static constexpr int kRecentKept = 5;

    Kind kind = Serial;
    QString host;
    int tcpPort = 0;   // of a device server or gateway
    int station = 0;
    int netTimeoutMs = kDefaultNetTimeoutMs;

    bool network() const { return kind != Serial; }
    // "tcp://HOST:PORT", "modbus-tcp://HOST:PORT" (an IPv6 host in brackets); "" for a COM port.
    QString url() const;
    // The endpoint a URL names (kind, host and port), as tq38ctl reads --port;
    // empty for a text that is not one.
    static std::optional<Connection> fromUrl(const QString& url);
};

// What the settings hold; problems: one line per value ignored, in the window's language.
struct StoredConnection {
    QString endpoint;   // a well-formed URL, or ""
    int station = 0;
    int netTimeoutMs = Connection::kDefaultNetTimeoutMs;
    QStringList recent;   // well-formed URLs, the latest first, at most kRecentKept
    QStringList problems;
};

// file: an INI file, or "" for the platform's own per-user store.
StoredConnection readStoredConnection(const QString& file);
// Writes Endpoint, Station, NetTimeout and the recent endpoints.
void writeStoredConnection(const QString& file, const StoredConnection& c);
// recent with url put first (once), at most kRecentKept kept.
QStringList rememberEndpoint(QStringList recent, const QString& url);
