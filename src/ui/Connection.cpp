/*
 * Turns endpoint URLs into connections and back, and loads and saves the connection settings.
 * Stored URLs go through fromUrl and url again when read, so equal endpoints get one spelling and
 * can be compared as plain text. A value that fails its check leaves the default in place and adds
 * a line to problems, which the caller has to show.
 */
#include "Connection.h"

#include "Module.h"
#include "NetworkEndpoint.h"
#include "PortSettings.h"
#include "UiText.h"

#include <QRegularExpression>
#include <QSettings>

namespace {

const QString kGroup = QStringLiteral("Config");
const QString kEndpointKey = QStringLiteral("Endpoint");
const QString kStationKey = QStringLiteral("Station");
const QString kNetTimeoutKey = QStringLiteral("NetTimeout");

// The index counts from 0 but the stored names from 1: i = 0 gives RecentEndpoint1.
QString recentKey(int i) { return QStringLiteral("RecentEndpoint") + QString::number(i + 1); }

// A value as the monitor line shows it: on one line, at most about 60 characters.
QString shown(const QString& text) {
    // Control characters are replaced one for one, so the cut text keeps its length; a text of 75
    // characters comes out as 60 plus the three dots.
    QString s = text.left(60);
    s.replace(QRegularExpression(QStringLiteral("[\\x00-\\x1f\\x7f]")), QStringLiteral("?"));
    return text.size() > 60 ? s + QStringLiteral("...") : s;
}

// A whole number lo..hi of a stored text; empty for anything else.
std::optional<int> numberIn(const QString& text, int lo, int hi) {
    // Nine digits at most keep toInt from overflowing: 999999999 still fits an int. A minus sign
    // or a decimal point fails the match, while " +5 " is read as 5.
    static const QRegularExpression re(QStringLiteral("^\\s*[+]?[0-9]{1,9}\\s*$"));
    if (!re.match(text).hasMatch()) return std::nullopt;
    const int n = text.trimmed().toInt();
    if (n < lo || n > hi) return std::nullopt;
    return n;
}

}   // namespace

QString Connection::url() const {
    if (kind == Serial) return QString();
    // The brackets keep the colons of an IPv6 host apart from the one before the port: ::1 with
    // port 502 becomes [::1]:502.
    const QString h = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    return QString::fromLatin1(kind == Gateway ? kGatewayScheme : "tcp://") + h + QLatin1Char(':') +
           QString::number(tcpPort);
}

std::optional<Connection> Connection::fromUrl(const QString& url) {
    if (url.size() > kMaxUrlLength) return std::nullopt;
    const std::string text = url.toStdString();
    std::string host;
    int port = 0;
    if (!ParseNetworkPort(text, host, port) || host.empty()) return std::nullopt;
    // Station and timeout aren't part of the URL, so they stay at their defaults and the caller
    // sets them.
    Connection c;
    c.kind = IsGatewayPort(text) ? Gateway : DeviceServer;
    c.host = QString::fromStdString(host);
    c.tcpPort = port;
    return c;
}

StoredConnection readStoredConnection(const QString& file) {
    StoredConnection c;
    const auto settings = openSettings(file);
    settings->beginGroup(kGroup);
    const auto url = [](const QString& text) -> QString {
        const std::optional<Connection> e = Connection::fromUrl(text.trimmed());
        return e ? e->url() : QString();
    };
    // An empty value means a COM port and is no problem to report.
    if (const QVariant v = settings->value(kEndpointKey); v.isValid() && !v.toString().trimmed().isEmpty()) {
        c.endpoint = url(v.toString());
        if (c.endpoint.isEmpty()) c.problems << Tq38::tr("设置 Endpoint 不是网络端点, 已忽略: ") + shown(v.toString());
    }
    if (const QVariant v = settings->value(kStationKey); v.isValid()) {
        if (const std::optional<int> n = numberIn(v.toString(), 0, Module::kMaxStation)) c.station = *n;
        else c.problems << Tq38::tr("设置 Station 不是 0 到 247 的站号, 已忽略: ") + shown(v.toString());
    }
    if (const QVariant v = settings->value(kNetTimeoutKey); v.isValid()) {
        if (const std::optional<int> n = numberIn(v.toString(), 0, Connection::kMaxNetTimeoutMs)) c.netTimeoutMs = *n;
        else c.problems << Tq38::tr("设置 NetTimeout 不是 0 到 600000 毫秒, 已忽略: ") + shown(v.toString());
    }
    for (int i = 0; i < Connection::kRecentKept; ++i) {
        const QVariant v = settings->value(recentKey(i));
        // An empty slot is passed over without ending the loop, so later entries still count.
        if (!v.isValid() || v.toString().trimmed().isEmpty()) continue;
        const QString u = url(v.toString());
        if (u.isEmpty())
            c.problems << Tq38::tr("设置 %1 不是网络端点, 已忽略: ").arg(recentKey(i)) + shown(v.toString());
        else if (!c.recent.contains(u)) c.recent << u;
    }
    return c;
}

void writeStoredConnection(const QString& file, const StoredConnection& c) {
    const auto settings = openSettings(file);
    settings->beginGroup(kGroup);
    settings->setValue(kEndpointKey, c.endpoint);
    settings->setValue(kStationKey, QString::number(c.station));
    settings->setValue(kNetTimeoutKey, QString::number(c.netTimeoutMs));
    for (int i = 0; i < Connection::kRecentKept; ++i) {
        // Slots beyond the list are removed; otherwise a list that shrank from five to three would
        // bring back two old entries at the next read.
        if (i < c.recent.size()) settings->setValue(recentKey(i), c.recent[i]);
        else settings->remove(recentKey(i));
    }
    settings->endGroup();
    settings->sync();
}

QStringList rememberEndpoint(QStringList recent, const QString& url) {
    // Removing before prepending moves a known URL to the front: a, b, c with c opened becomes c,
    // a, b.
    recent.removeAll(url);
    recent.prepend(url);
    while (recent.size() > Connection::kRecentKept) recent.removeLast();
    return recent;
}
