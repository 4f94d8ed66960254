#pragma once
// 文件 → 连接设置…: the kind of connection (串口 / 串口服务器 / Modbus TCP
// 网关), the host and TCP port of a network peer, the station and the network
// timeout. OK takes only a connection that tq38ctl would open too: a host
// that makes a well-formed URL; anything else keeps the dialog open with a
// line saying what is wrong.
#include "Connection.h"

#include <QDialog>

class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QSpinBox;

class ConnectionDialog : public QDialog {
    Q_OBJECT
public:
    // The default TCP port of a device server (a common transparent-mode port)
    // and of a gateway (Modbus TCP's own).
    static constexpr int kDeviceServerPort = 4001;
    static constexpr int kGatewayPort = 502;

    explicit ConnectionDialog(const Connection& current, QWidget* parent = nullptr);

    // What the dialog holds now (as OK would take it).
    Connection connection() const;
    // Why OK would not take it: "" when it would.
    QString problem() const;

    void accept() override;

private:
    void kindChanged();

    QComboBox* m_kind;
    QLineEdit* m_host;
    QSpinBox* m_port;
    QSpinBox* m_station;
    QSpinBox* m_timeout;
    QLabel* m_problem;
    QDialogButtonBox* m_buttons;
};
