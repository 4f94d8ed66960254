#pragma once
// A port layer that passes every call on to the system's layer, or, while a
// route is set, to another layer's port 1 (a network endpoint: a device
// server's TcpPortLayer, or a gateway's MbapPortLayer over it). The window's
// one serial port object stands on it, so that a COM port and an endpoint are
// opened, read, written and closed by the same code. The route is set before
// the open and cleared after the close. Plain C++, no Qt.
#include "PortLayer.h"

class RoutedPortLayer : public PortLayer {
public:
    explicit RoutedPortLayer(PortLayer& system) : m_system(system) {}

    // Every call from now on goes to route's port 1; null: to the system's layer again.
    void setRoute(PortLayer* route) { m_route = route; }
    PortLayer* route() const { return m_route; }
    void refresh() override { m_system.refresh(); }

protected:
    int doOpen(int port) override { return m_route ? m_route->sio_open(1) : m_system.sio_open(port); }
    int doClose(int port) override { return m_route ? m_route->sio_close(1) : m_system.sio_close(port); }
    int doIoctl(int port, int baudCode, int mode) override {
        return m_route ? m_route->sio_ioctl(1, baudCode, mode) : m_system.sio_ioctl(port, baudCode, mode);
    }
    int doFlowctrl(int port, int mode) override {
        return m_route ? m_route->sio_flowctrl(1, mode) : m_system.sio_flowctrl(port, mode);
    }
    int doDTR(int port, int state) override {
        return m_route ? m_route->sio_DTR(1, state) : m_system.sio_DTR(port, state);
    }
    int doRTS(int port, int state) override {
        return m_route ? m_route->sio_RTS(1, state) : m_system.sio_RTS(port, state);
    }
    int doGetbaud(int port, int) override { return m_route ? m_route->sio_getbaud(1) : m_system.sio_getbaud(port); }
    int doGetWriteTimeouts(int port, int& totalMs) override {
        return m_route ? m_route->sio_GetWriteTimeouts(1, totalMs) : m_system.sio_GetWriteTimeouts(port, totalMs);
    }
    int doSetWriteTimeouts(int port, int totalMs) override {
        return m_route ? m_route->sio_SetWriteTimeouts(1, totalMs) : m_system.sio_SetWriteTimeouts(port, totalMs);
    }
    int doWrite(int port, const std::uint8_t* data, int len) override {
        return m_route ? m_route->sio_write(1, data, len) : m_system.sio_write(port, data, len);
    }
    int doRead(int port, std::uint8_t* buf, int capacity) override {
        return m_route ? m_route->sio_read(1, buf, capacity) : m_system.sio_read(port, buf, capacity);
    }
    std::string doDeviceName(int port) const override {
        return m_route ? m_route->deviceName(1) : m_system.deviceName(port);
    }

private:
    PortLayer& m_system;
    PortLayer* m_route = nullptr;
};
