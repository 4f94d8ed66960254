// Modbus TCP bytes from the network, arbitrary: taken frame by frame by the
// codec, read by tq38ctl's gateway layer after a request, and sent to the
// simulator's gateway by a client.
// Input: byte 0 is the unit id and transaction id (low byte) of tq38ctl's
// request; the rest is the stream.
#include "FrameCodec.h"
#include "Mbap.h"
#include "MbapPortLayer.h"
#include "SimGateway.h"
#include "SimLine.h"
#include "SimModule.h"

#include <cstdint>
#include <cstdio>

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_mbap: %s\n", what);
    __builtin_trap();
}

// Port 1 as a byte stream in memory: writes are kept, reads hand out `in` in pieces of up to 7 bytes.
class Stream : public PortLayer {
public:
    ByteArray in, written;
    std::size_t at = 0;

protected:
    int doOpen(int) override { return 0; }
    int doClose(int) override { return 0; }
    int doIoctl(int, int, int) override { return 0; }
    int doFlowctrl(int, int) override { return 0; }
    int doDTR(int, int) override { return 0; }
    int doRTS(int, int) override { return 0; }
    int doGetbaud(int, int) override { return 9600; }
    int doGetWriteTimeouts(int, int& ms) override { return ms = 512, 0; }
    int doSetWriteTimeouts(int, int) override { return 0; }
    int doWrite(int, const std::uint8_t* data, int len) override {
        written.insert(written.end(), data, data + len);
        return len;
    }
    int doRead(int, std::uint8_t* buf, int capacity) override {
        std::size_t n = in.size() - at;
        if (n > 7) n = 7;
        if (n > static_cast<std::size_t>(capacity)) n = static_cast<std::size_t>(capacity);
        for (std::size_t i = 0; i < n; ++i) buf[i] = in[at + i];
        at += n;
        return static_cast<int>(n);
    }
    std::string doDeviceName(int) const override { return "stream"; }
};

void checkTakeFrame(ByteArray rest) {
    for (;;) {
        Mbap::Frame f;
        std::size_t used = 0;
        const Mbap::Take t = Mbap::TakeFrame(rest, f, used);
        if (t == Mbap::Take::NeedMore) {
            if (rest.size() >= 6 && rest.size() >= 6u + FrameCodec::WordAt(rest, 4))
                fail("NeedMore with a whole frame");
            return;
        }
        const std::uint16_t length = FrameCodec::WordAt(rest, 4);
        if (t == Mbap::Take::BadLength) {
            if (length >= Mbap::kMinLength && length <= Mbap::kMaxLength) fail("BadLength for a length in range");
            return;
        }
        if (used != 6u + length || used > rest.size() || f.pdu.size() + 1 != length) fail("frame size");
        ByteArray again = Mbap::Encode(f.transaction, f.unit, f.pdu);
        again[2] = static_cast<std::uint8_t>(f.protocol >> 8);
        again[3] = static_cast<std::uint8_t>(f.protocol);
        if (!std::equal(again.begin(), again.end(), rest.begin())) fail("frame does not encode back to its bytes");
        if (Mbap::Mismatch(f, f.transaction, f.unit).empty() != (f.protocol == 0)) fail("mismatch of its own ids");
        rest.erase(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(used));
    }
}

// What the gateway layer reads back after a request: only the unit asked and one PDU.
void checkGatewayLayer(std::uint8_t id, const ByteArray& bytes) {
    Stream s;
    MbapPortLayer layer(s, "fuzz");
    layer.sio_open(1);
    const ByteArray request = FrameCodec::GetFrameForHexString("00 03 00 00 00 01");
    ByteArray rtu = request;
    rtu[0] = id;
    rtu.resize(6);
    FrameCodec::AppendCRC(rtu);
    for (int i = 0; i < id; ++i) layer.sio_write(1, rtu.data(), static_cast<int>(rtu.size()));
    s.in = bytes;
    ByteArray got;
    std::uint8_t buf[64];
    for (int i = 0; i < 10000; ++i) {
        const int n = layer.sio_read(1, buf, sizeof buf);
        if (n < 0) fail("read error from a stream that has not ended");
        if (n == 0 && s.at >= s.in.size()) break;
        got.insert(got.end(), buf, buf + n);
    }
    if (got.empty()) return;
    // The unit id and one PDU, as they came: no more than one frame's PDU.
    if (got.size() < 2 || got.size() > 1 + Mbap::kMaxPdu || got[0] != id)
        fail("a read that is not the unit asked and one PDU");
}

// The simulator's gateway: never more requests on the way than it was sent, output only whole frames.
void checkSimGateway(const ByteArray& bytes) {
    SimModule module(5);
    SimLine line({&module}, SimLine::Options());
    SimGateway gateway(line, 115200);
    std::int64_t now = 0;
    gateway.receive(bytes.data(), bytes.size(), now);
    ByteArray out;
    for (int i = 0; i < 100000; ++i) {
        const ByteArray b = gateway.take(now);
        out.insert(out.end(), b.begin(), b.end());
        const std::int64_t d = gateway.nextDeadline();
        if (d < 0) break;
        if (d > now) now = d;
        else now += 1;
    }
    for (;;) {
        Mbap::Frame f;
        std::size_t used = 0;
        const Mbap::Take t = Mbap::TakeFrame(out, f, used);
        if (t == Mbap::Take::NeedMore && out.empty()) return;
        if (t != Mbap::Take::Frame || f.protocol != 0) fail("the gateway sent something that is not a frame");
        out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(used));
    }
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const ByteArray stream(data + 1, data + size);
    checkTakeFrame(stream);
    checkGatewayLayer(static_cast<std::uint8_t>(data[0] % 8 + 1), stream);
    checkSimGateway(stream);
    return 0;
}
