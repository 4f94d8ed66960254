/*
 * Sends RTU requests as Modbus TCP frames over the inner stream and turns the matching answer back
 * into unit id and PDU. doWrite sets the transaction and unit to expect, doRead feeds stream bytes
 * to m_in, and takeFrames moves the accepted answer to m_out, from which reads are served. Opening
 * and closing empty both buffers, while the transaction count runs on.
 */
#include "MbapPortLayer.h"

#include "FrameCodec.h"
#include "Mbap.h"

#include <algorithm>

MbapPortLayer::MbapPortLayer(PortLayer& stream, std::string name) : m_stream(stream), m_name(std::move(name)) {}

int MbapPortLayer::doOpen(int port) {
    m_in.clear();
    m_out.clear();
    m_awaiting = false;
    const int rc = m_stream.sio_open(port);
    if (rc == 0) m_open = true;
    return rc;
}

int MbapPortLayer::doClose(int port) {
    m_in.clear();
    m_out.clear();
    m_awaiting = false;
    m_open = false;
    return m_stream.sio_close(port);
}

int MbapPortLayer::doWrite(int port, const std::uint8_t* data, int len) {
    if (!m_open) return SIO_NOTOPEN;
    if (len == 0) return 0;
    std::uint8_t unit = 0;
    ByteArray pdu;
    if (!Mbap::FromRtu(ByteArray(data, data + len), unit, pdu)) return SIO_BADPARM;
    // The new id is kept only once bytes went out, so a write that sends nothing leaves the
    // earlier request current. The cast wraps 65535 to 0.
    const ByteArray frame = Mbap::Encode(static_cast<std::uint16_t>(m_transaction + 1), unit, pdu);
    const int w = m_stream.sio_write(port, frame.data(), static_cast<int>(frame.size()));
    if (w < 0) return w;
    // Counted as sent once any of it is: an answer to it may come.
    if (w > 0) {
        ++m_transaction;
        m_unit = unit;
        m_awaiting = true;
        // Unread bytes of an earlier answer must not pass for this one. m_in stays, as it may hold
        // the start of a frame still arriving.
        m_out.clear();
        m_rejected.clear();
        trace("MBAP TX " + FrameCodec::GetHEXString(frame));
    }
    // The caller counts RTU bytes: an 8-byte request goes out as 12, and returning 12 would exceed
    // len and become SIO_FAIL in sio_write.
    return w == static_cast<int>(frame.size()) ? len : SIO_TIMEOUT;
}

void MbapPortLayer::takeFrames() {
    for (;;) {
        Mbap::Frame f;
        ByteArray bytes;
        const Mbap::Take t = m_in.next(f, bytes);
        if (t == Mbap::Take::NeedMore) return;
        if (t == Mbap::Take::BadLength) {
            m_rejected = "length " + std::to_string(FrameCodec::WordAt(bytes, 4)) + " out of range (" +
                         std::to_string(Mbap::kMinLength) + " to " + std::to_string(Mbap::kMaxLength) + ")";
            trace("MBAP RX " + FrameCodec::GetHEXString(bytes) + " dropped: " + m_rejected);
            return;
        }
        std::string why = Mbap::Mismatch(f, m_transaction, m_unit);
        if (why.empty() && !m_awaiting) why = "a second answer to transaction " + std::to_string(m_transaction);
        if (!why.empty()) {
            m_rejected = why;
            trace("MBAP RX " + FrameCodec::GetHEXString(bytes) + " dropped: " + why);
            // The awaited answer may follow in the same chunk.
            continue;
        }
        trace("MBAP RX " + FrameCodec::GetHEXString(bytes));
        m_awaiting = false;
        // Station and PDU as they came: no CRC was sent, so none is made up.
        m_out.push_back(f.unit);
        m_out.insert(m_out.end(), f.pdu.begin(), f.pdu.end());
    }
}

int MbapPortLayer::doRead(int port, std::uint8_t* buf, int capacity) {
    if (capacity == 0) return 0;
    if (m_out.empty()) {
        std::uint8_t chunk[512];
        int n = 0;
        // Bounded: a stream that never stops cannot hold the caller here.
        for (int i = 0; i < 16 && (n = m_stream.sio_read(port, chunk, sizeof chunk)) > 0; ++i) {
            m_in.feed(chunk, static_cast<std::size_t>(n));
            takeFrames();
        }
        // An answer taken before the error is delivered first; the stream is asked again once
        // m_out is empty.
        if (n < 0 && m_out.empty()) return n;
    }
    // With 7 bytes waiting and a capacity of 4, this call gives 4 and the next gives 3 without
    // touching the stream.
    const int take = static_cast<int>(std::min<std::size_t>(m_out.size(), static_cast<std::size_t>(capacity)));
    std::copy(m_out.begin(), m_out.begin() + take, buf);
    m_out.erase(m_out.begin(), m_out.begin() + take);
    return take;
}
