#pragma once
// A serial device server in transparent mode as a port layer: port 1 is a raw
// TCP connection to HOST:PORT, carrying the line's bytes both ways. The line
// settings (rate, framing, modem lines) belong to the server, so they are
// accepted here without effect. The socket calls are Socket.h's (POSIX
// sockets, or Winsock 2 on Windows).
//
//  - sio_open connects within connectTimeoutMs (non-blocking connect); a
//    refused, unreachable or unresolvable server gives SIO_NODEVICE, with
//    the reason in lastError().
//  - sio_read returns at once; a connection the server closed or reset reads
//    as SIO_HANGUP, never as silence. Socket errors map to SioError through
//    the system's one mapping (sock::SioErrorOf).
//  - sio_write sends within the one total write timeout, however many
//    partial sends it takes; what was sent by then is the count.
//  - Only the one address given is ever contacted.
//  - connectAhead() makes the connection on the caller's thread (a worker's:
//    resolving a name and connecting may take up to the timeout); the next
//    sio_open takes it at once. Nothing else may use the layer meanwhile.
#include "PortLayer.h"
#include "Socket.h"

#include <string>

class TcpPortLayer : public PortLayer {
public:
    // Connect timeout: a server on the local network answers a connect in
    // milliseconds; 3 s also covers a routed network and a busy server.
    static constexpr int kConnectTimeoutMs = 3000;

    TcpPortLayer(std::string host, int tcpPort, int connectTimeoutMs = kConnectTimeoutMs);
    ~TcpPortLayer() override;
    TcpPortLayer(const TcpPortLayer&) = delete;
    TcpPortLayer& operator=(const TcpPortLayer&) = delete;

    // Connects now, for the next sio_open: SIO_OK, or SIO_NODEVICE with the
    // reason in lastError(); SIO_BUSY when open or connected already.
    int connectAhead();

    // Why the last open failed ("connection refused", ...).
    const std::string& lastError() const { return m_error; }

protected:
    int doOpen(int port) override;
    int doClose(int port) override;
    int doIoctl(int port, int baudCode, int mode) override;
    int doFlowctrl(int port, int) override { return check(port); }
    int doDTR(int port, int) override { return check(port); }
    int doRTS(int port, int) override { return check(port); }
    int doGetbaud(int port, int rate) override;
    int doGetWriteTimeouts(int port, int& totalMs) override;
    int doSetWriteTimeouts(int port, int totalMs) override;
    int doWrite(int port, const std::uint8_t* data, int len) override;
    int doRead(int port, std::uint8_t* buf, int capacity) override;
    std::string doDeviceName(int port) const override;

private:
    // SIO_BADPORT for a port other than 1, SIO_NOTOPEN when not connected, else 0.
    int check(int port) const;

    std::string m_host;
    int m_tcpPort;
    int m_connectTimeoutMs;
    sock::Handle m_socket = sock::kNone;   // open, or connected ahead of the open
    bool m_open = false;
    std::string m_error;
};
