#pragma once
// tq38ctl on simulated time: simulated modules, a Modbus TCP gateway and a
// run of the tool behind an in-memory port layer, for the tests of its link,
// commands, check, scan and gateway.
#include "Ctl.h"
#include "CtlLink.h"
#include "CtlScan.h"
#include "FakeClock.h"
#include "FakeCtlClock.h"
#include "FakePortLayer.h"
#include "FrameCodec.h"
#include "Global.h"
#include "SimLine.h"
#include "Mbap.h"
#include "MbapPortLayer.h"
#include "SimModule.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <unistd.h>

inline ByteArray f(const char* payload) { return FrameCodec::GetFrameForHexString(payload); }

// The quiet line a run awaits before its first read: a read's default timeout
// at rate, with the network allowance over tcp://.
inline std::uint64_t quietAtOpen(int rate, int net = 0) {
    return static_cast<std::uint64_t>(ctl::CtlLink::DefaultTimeoutMs(f("00 03 00 01 00 01"), rate) + net);
}

// Simulated modules on ports of the fake layer: a module answers requests
// written at its own rate after replyDelay ms; other rates go unanswered.
struct Bench {
    FakeClock clock;
    FakeCtlClock ctlClock{clock};
    FakePortLayer io;
    std::map<int, std::unique_ptr<SimModule>> modules;
    std::uint64_t replyDelay = 10;
    // Optional override: port, baud code, request -> bytes to feed and when (ms after the write).
    std::function<bool(int, int, const ByteArray&)> interfere;

    Bench() {
        io.onWrite = [this](int port, int code, const ByteArray& bytes) {
            if (interfere && interfere(port, code, bytes)) return;
            auto it = modules.find(port);
            if (it == modules.end() || Global::GetBaudCode(it->second->rate()) != code) return;
            const ByteArray reply = it->second->handle(bytes);
            if (!reply.empty()) feedAt(port, replyDelay, reply);
        };
    }
    void feedAt(int port, std::uint64_t delay, const ByteArray& bytes) {
        clock.at(clock.now() + delay, [this, port, bytes] { io.feed(port, bytes); });
    }
    SimModule& addModule(int port, int rate) {
        io.openable.insert(port);
        modules[port] = std::make_unique<SimModule>(1, 0, 0, SimModule::codeForRate(rate));
        return *modules[port];
    }

    struct Result {
        int exit;
        QJsonObject json;
        std::string out, err;
    };
    bool network = false;             // the target is a raw TCP connection
    volatile std::sig_atomic_t stop = 0;   // the signal that asks the run to stop, as the program's handler sets it
    std::ostream* output = nullptr;   // where the result goes instead of Result::out
    // Modules on one line behind port: each answers its own station (and station 0).
    void addBus(int port, const std::vector<int>& stations) {
        io.openable.insert(port);
        for (int st : stations) bus.push_back(std::make_unique<SimModule>(st, 0, 0, SimModule::codeForRate(9600)));
        interfere = [this, port](int p, int, const ByteArray& req) {
            for (auto& m : bus) {
                if (p == port && (req[0] == 0 || req[0] == m->address())) feedAt(p, replyDelay, m->handle(req));
            }
            return p == port;
        };
    }
    std::vector<std::unique_ptr<SimModule>> bus;

    // A Modbus TCP gateway on port 1 with the module at station 5 behind it:
    // each request is answered replyDelay ms later with what `answer` makes of
    // the request's frame and the module's correct answer frame.
    std::unique_ptr<MbapPortLayer> gateway;
    std::function<void(const Mbap::Frame& request, Mbap::Frame& answer)> alter;
    void addGateway() {
        io.openable.insert(1);
        bus.push_back(std::make_unique<SimModule>(5, 0, 0, SimModule::codeForRate(9600)));
        gateway = std::make_unique<MbapPortLayer>(io, "modbus-tcp://gw");
        interfere = [this](int, int, const ByteArray& bytes) {
            Mbap::Frame req;
            std::size_t used = 0;
            if (Mbap::TakeFrame(bytes, req, used) != Mbap::Take::Frame) return true;
            gatewayRequests.push_back(req);
            Mbap::Frame ans = req;
            const ByteArray reply = req.unit == 5 ? bus.front()->handle(Mbap::ToRtu(req.unit, req.pdu)) : ByteArray();
            std::uint8_t unit = 0;
            if (reply.empty()) ans.pdu = {static_cast<std::uint8_t>(req.pdu[0] | 0x80), 0x0B};
            else Mbap::FromRtu(reply, unit, ans.pdu);
            if (alter) alter(req, ans);
            if (!ans.pdu.empty()) {
                ByteArray frame = Mbap::Encode(ans.transaction, ans.unit, ans.pdu);
                frame[2] = static_cast<std::uint8_t>(ans.protocol >> 8);
                frame[3] = static_cast<std::uint8_t>(ans.protocol);
                feedAt(1, replyDelay, frame);
            }
            return true;
        };
    }
    std::vector<Mbap::Frame> gatewayRequests;

    Result run(const QStringList& args, int port) {
        std::vector<std::string> a{"--json"};
        for (const auto& s : args) a.push_back(s.toStdString());
        ctl::Options o;
        std::string error;
        if (!ctl::ParseArgs(a, o, error)) return {ctl::ExitUsage, {}, "", error};
        ctl::Target t;
        t.io = &io;
        t.port = port;
        t.label = port ? "COM" + std::to_string(port) : "";
        t.network = network;
        t.stop = &stop;
        if (gateway) {
            t.io = t.gateway = gateway.get();
            t.network = true;
        }
        std::ostringstream out, err;
        const int rc = ctl::Run(o, t, ctlClock, output ? *output : out, err);
        return {rc, QJsonDocument::fromJson(QByteArray::fromStdString(out.str())).object(), out.str(), err.str()};
    }
};

// Wire time of n bytes at 9600 bit/s, rounded up, in ms.
constexpr std::uint64_t wire9600(int bytes) { return (bytes * 10 * 1000 + 9599) / 9600; }
