/*
 * Shows a connection for editing and gives it back once it passes the check. The widgets are the
 * only state: connection() reads them, problem() judges that result, and accept() closes the
 * dialog only when problem() returns an empty text. The entered host is tested by building its URL
 * and parsing it again, so what is accepted here can also be read back from the settings.
 */
#include "ConnectionDialog.h"

#include "Module.h"
#include "UiText.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSpinBox>
#include <QVBoxLayout>

ConnectionDialog::ConnectionDialog(const Connection& current, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("connectionDialog"));
    setWindowTitle(Tq38::tr("连接设置"));
    m_kind = new QComboBox(this);
    m_kind->setObjectName(QStringLiteral("kind"));
    m_kind->addItem(Tq38::tr("串口"), Connection::Serial);
    m_kind->addItem(Tq38::tr("串口服务器"), Connection::DeviceServer);
    m_kind->addItem(Tq38::tr("Modbus TCP 网关"), Connection::Gateway);
    m_host = new QLineEdit(current.host, this);
    m_host->setObjectName(QStringLiteral("host"));
    m_host->setMaxLength(Connection::kMaxUrlLength);
    m_host->setPlaceholderText(QStringLiteral("192.168.1.20"));
    m_port = new QSpinBox(this);
    m_port->setObjectName(QStringLiteral("tcpPort"));
    m_port->setRange(1, 65535);
    // A port already set wins. With tcpPort 0, a gateway starts at 502 and the other kinds at
    // 4001.
    m_port->setValue(current.tcpPort > 0                   ? current.tcpPort
                     : current.kind == Connection::Gateway ? kGatewayPort
                                                           : kDeviceServerPort);
    m_station = new QSpinBox(this);
    m_station->setObjectName(QStringLiteral("station"));
    m_station->setRange(0, Module::kMaxStation);
    m_station->setValue(current.station);
    m_timeout = new QSpinBox(this);
    m_timeout->setObjectName(QStringLiteral("netTimeout"));
    m_timeout->setRange(0, Connection::kMaxNetTimeoutMs);
    m_timeout->setSingleStep(50);
    m_timeout->setSuffix(QStringLiteral(" ms"));
    m_timeout->setValue(current.netTimeoutMs);
    m_problem = new QLabel(this);
    m_problem->setObjectName(QStringLiteral("problem"));
    m_problem->setWordWrap(true);

    auto* form = new QFormLayout;
    form->addRow(Tq38::tr("连接方式:"), m_kind);
    form->addRow(Tq38::tr("主机:"), m_host);
    form->addRow(Tq38::tr("端口:"), m_port);
    form->addRow(Tq38::tr("站号 (0-247):"), m_station);
    form->addRow(Tq38::tr("网络超时:"), m_timeout);
    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // accept is virtual, so the OK button reaches the override below and its check, not the plain
    // closing of QDialog.
    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_problem);
    layout->addWidget(m_buttons);

    // The kind is set before the signal is connected, and kindChanged is then called by hand. For
    // a serial connection the index is already 0, so no signal would come and the network fields
    // would stay enabled.
    m_kind->setCurrentIndex(m_kind->findData(current.kind));
    connect(m_kind, &QComboBox::currentIndexChanged, this, &ConnectionDialog::kindChanged);
    kindChanged();
}

void ConnectionDialog::kindChanged() {
    const auto kind = static_cast<Connection::Kind>(m_kind->currentData().toInt());
    const bool network = kind != Connection::Serial;
    // The fields are disabled but not emptied, so the host typed before is still there when a
    // network kind is chosen again.
    m_host->setEnabled(network);
    m_port->setEnabled(network);
    m_timeout->setEnabled(network);
    // A port still at the other kind's default follows the kind.
    if (kind == Connection::Gateway && m_port->value() == kDeviceServerPort) m_port->setValue(kGatewayPort);
    // Going from gateway to device server turns 502 into 4001; a port such as 5000 is kept.
    if (kind == Connection::DeviceServer && m_port->value() == kGatewayPort) m_port->setValue(kDeviceServerPort);
    // The message was about the former kind and may no longer hold.
    m_problem->clear();
}

Connection ConnectionDialog::connection() const {
    Connection c;
    c.kind = static_cast<Connection::Kind>(m_kind->currentData().toInt());
    c.station = m_station->value();
    c.netTimeoutMs = m_timeout->value();
    // For a COM port the host stays empty and the port 0, whatever the disabled fields still show.
    if (c.network()) {
        c.host = m_host->text().trimmed();
        // An IPv6 address may be typed with its brackets. They are taken off because url() adds
        // its own: [::1] is kept as ::1.
        if (c.host.startsWith(QLatin1Char('[')) && c.host.endsWith(QLatin1Char(']')))
            c.host = c.host.mid(1, c.host.size() - 2);
        c.tcpPort = m_port->value();
    }
    return c;
}

QString ConnectionDialog::problem() const {
    const Connection c = connection();
    if (!c.network()) return QString();
    if (c.host.isEmpty()) return Tq38::tr("请输入主机 (名称或 IP 地址)");
    // The host must come back from the parser unchanged; a difference means that part of it was
    // read as something else in the URL.
    const std::optional<Connection> parsed = Connection::fromUrl(c.url());
    static const QRegularExpression unusable(QStringLiteral("[\\s/\\\\@?#]"));
    // A host with a colon is an IPv6 address: hex digits, colons, dots (and a zone after '%').
    static const QRegularExpression ipv6(QStringLiteral("^[0-9A-Fa-f:.]+(%[0-9A-Za-z]+)?$"));
    // This catches a port typed along with the name: plc:502 has a colon, but p and l are no hex
    // digits. It looks at the characters alone, not at the form of the address.
    const bool badIpv6 = c.host.contains(QLatin1Char(':')) && !ipv6.match(c.host).hasMatch();
    if (!parsed || parsed->host != c.host || c.host.contains(unusable) || badIpv6)
        return Tq38::tr("主机不是名称或 IP 地址: ") + c.host.left(60);
    return QString();
}

void ConnectionDialog::accept() {
    const QString why = problem();
    // Set in either case, so a message from an earlier try disappears once the entry is good.
    m_problem->setText(why);
    if (why.isEmpty()) QDialog::accept();
}
