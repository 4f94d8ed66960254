#pragma once
// A Modbus TCP gateway as a port layer: the RTU frames tq38ctl writes and
// reads travel as Modbus TCP frames over a byte stream (port 1 of another
// layer: a TCP connection to the gateway, or a test's layer in memory).
//
//  - A request written (an RTU frame: station, PDU, CRC) goes out with a
//    fresh transaction id, protocol id 0, its length and the station as unit
//    id; the CRC stays behind.
//  - Frames that come back are taken from the stream by their length field.
//    Only the answer to the request written last is read back, as its unit id
//    and PDU: the RTU frame without a CRC, since none crossed the network (the
//    reply rules judge it in Framing::Mbap). A frame whose transaction id, protocol
//    id, unit id or length does not match is not the answer: it is dropped,
//    and rejected() says why. The transaction id tells a late answer to an
//    earlier request from the answer to this one.
//  - A length field out of range loses the stream's framing: what has come
//    is dropped. A stream that ends reads as the inner layer says (SIO_HANGUP).
// Plain C++: no sockets here.
#include "ByteArray.h"
#include "Mbap.h"
#include "PortLayer.h"

#include <cstdint>
#include <functional>
#include <string>

class MbapPortLayer : public PortLayer {
public:
    // name: how deviceName shows the port ("modbus-tcp://HOST:PORT").
    MbapPortLayer(PortLayer& stream, std::string name);

    // Trace sink: one line per Modbus TCP frame sent or received, and per frame dropped.
    void setTrace(std::function<void(const std::string&)> sink) { m_trace = std::move(sink); }
    // Why the last frame dropped since the last write was not the answer; "" when none was.
    const std::string& rejected() const { return m_rejected; }
    // The transaction id of the last request written.
    std::uint16_t transaction() const { return m_transaction; }

protected:
    int doOpen(int port) override;
    int doClose(int port) override;
    int doIoctl(int port, int baudCode, int mode) override { return m_stream.sio_ioctl(port, baudCode, mode); }
    int doFlowctrl(int port, int mode) override { return m_stream.sio_flowctrl(port, mode); }
    int doDTR(int port, int state) override { return m_stream.sio_DTR(port, state); }
    int doRTS(int port, int state) override { return m_stream.sio_RTS(port, state); }
    int doGetbaud(int port, int) override { return m_stream.sio_getbaud(port); }
    int doGetWriteTimeouts(int port, int& totalMs) override { return m_stream.sio_GetWriteTimeouts(port, totalMs); }
    int doSetWriteTimeouts(int port, int totalMs) override { return m_stream.sio_SetWriteTimeouts(port, totalMs); }
    int doWrite(int port, const std::uint8_t* data, int len) override;
    int doRead(int port, std::uint8_t* buf, int capacity) override;
    std::string doDeviceName(int port) const override { return port == 1 ? m_name : std::string(); }

private:
    void trace(const std::string& line) const {
        if (m_trace) m_trace(line);
    }
    void takeFrames();

    PortLayer& m_stream;
    std::string m_name;
    std::function<void(const std::string&)> m_trace;
    std::uint16_t m_transaction = 0;
    std::uint8_t m_unit = 0;
    bool m_open = false;       // the stream's port is open through this layer
    bool m_awaiting = false;   // the answer to the last request has not come
    Mbap::Deframer m_in;       // bytes of the stream not yet taken as frames
    ByteArray m_out;           // the answer in its RTU form, not yet read
    std::string m_rejected;
};
