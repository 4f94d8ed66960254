#pragma once
// A port layer in memory, for tests of everything above the sio_* calls.
// It records every call that gets past the port layer's argument checks,
// opens the ports it is told are openable, can be told to fail any
// operation, and delivers the bytes a test feeds it. Like a real port it
// answers SIO_NOTOPEN for a port that is not open.
#include "ByteArray.h"
#include "PortLayer.h"

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

class FakePortLayer : public PortLayer {
public:
    struct Call {
        std::string op;   // "open", "close", "ioctl", "flowctrl", "DTR", "RTS",
                          // "getbaud", "GetWriteTimeouts", "SetWriteTimeouts", "write", "read"
        int port;
        std::vector<int> args;   // the further integer arguments, in order
        ByteArray data;          // for "write": the bytes
    };

    // Setup.
    std::set<int> openable;              // ports that sio_open opens
    std::map<std::string, int> failOp;   // op -> result to return instead of success
    int writeLimit = -1;                 // >= 0: a write puts out at most this many bytes
    int getbaudOverride = -1;            // >= 0: what sio_getbaud returns
    bool recordReads = false;            // reads are frequent; off by default
    // Called after every write with the port, its baud code and the bytes.
    std::function<void(int port, int baudCode, const ByteArray& bytes)> onWrite;

    // Bytes waiting to be read on a port (they wait while the port is closed too).
    void feed(int port, const ByteArray& bytes);
    std::size_t pending(int port) const;

    // Observation.
    std::vector<Call> calls;
    bool isOpen(int port) const { return m_open.count(port) != 0; }
    int baudCode(int port) const;       // -1 when not set since the port last opened
    int writeTimeout(int port) const;   // -1 when not set since the port last opened (it reads kSioDefaultWriteTimeoutMs)
    std::vector<ByteArray> writes(int port) const;
    int count(const std::string& op) const;
    int count(const std::string& op, int port) const;
    void clearCalls() { calls.clear(); }

protected:
    // PortLayer: what a real port does with arguments that passed the checks.
    int doOpen(int port) override;
    int doClose(int port) override;
    int doIoctl(int port, int baudCode, int mode) override;
    int doFlowctrl(int port, int mode) override;
    int doDTR(int port, int state) override;
    int doRTS(int port, int state) override;
    int doGetbaud(int port, int rate) override;
    int doGetWriteTimeouts(int port, int& totalMs) override;
    int doSetWriteTimeouts(int port, int totalMs) override;
    int doWrite(int port, const std::uint8_t* data, int len) override;
    int doRead(int port, std::uint8_t* buf, int capacity) override;
    std::string doDeviceName(int port) const override;

private:
    int fail(const std::string& op) const;
    std::set<int> m_open;
    std::map<int, int> m_baud;
    std::map<int, int> m_timeout;
    std::map<int, ByteArray> m_in;
};
