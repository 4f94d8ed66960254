#pragma once
// A Modbus TCP gateway in front of a simulated line, free of any I/O: Modbus
// TCP frames from one client are sent one at a time as RTU frames on the
// line, and each answer goes back to the client in a Modbus TCP frame with
// the request's transaction id and unit id.
//
// - A request goes out on the line after the previous one is done, and takes
//   its wire time at the line rate before the modules have it.
// - An answer is complete at its length (by its function code and byte count)
//   and taken when its CRC is right and it comes from the unit asked.
// - No complete answer within the response timeout after the request left
//   (or a broken one): exception 0B, gateway target device failed to respond.
//   Unit ids above 247 cannot be reached on an RTU line: exception 0A,
//   gateway path unavailable, at once.
// - Bytes from the line while no request is waiting (a late answer) are dropped.
// - Frames with a protocol id other than 0 are dropped, and a length out of
//   range loses the framing and drops what the client sent so far: each with
//   one log line until the next sound frame.
// - At most kMaxQueued requests wait: a client that sends without reading
//   has the rest dropped, with one log line until the queue has emptied.
// Times are nanoseconds on the same clock as the line's.
#include "ByteArray.h"
#include "Mbap.h"
#include "SimLine.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

class SimGateway {
public:
    using Log = std::function<void(const std::string& text, bool always)>;

    static constexpr std::size_t kMaxQueued = 32;

    // line: the gateway's serial side, at lineRate bit/s.
    SimGateway(SimLine& line, int lineRate, int responseTimeoutMs = 100, Log log = {});

    // Bytes from the client at now.
    void receive(const std::uint8_t* data, std::size_t n, std::int64_t now);
    // Advances to now; returns the bytes for the client.
    ByteArray take(std::int64_t now);
    // When take() next has something to do, or -1 when only new bytes will.
    std::int64_t nextDeadline() const;
    // The client went away: its requests are forgotten.
    void reset();

private:
    void start(std::int64_t now);
    void finish(const ByteArray& pdu, ByteArray& out);
    void log(const std::string& text, bool always = false) const {
        if (m_log) m_log(text, always);
    }

    SimLine& m_line;
    int m_rate;
    std::int64_t m_timeoutNs;
    Log m_log;
    Mbap::Deframer m_in;
    std::deque<Mbap::Frame> m_queue;
    bool m_garbageLogged = false;   // framing lost or not Modbus, logged; until the next sound frame
    bool m_floodLogged = false;     // requests dropped, logged; until the queue has emptied
    bool m_busy = false;
    Mbap::Frame m_current;
    ByteArray m_request;             // the RTU frame on its way to the modules
    ByteArray m_sent;                // the RTU frame of the request being answered
    std::int64_t m_requestDue = 0;   // when the modules have it whole (m_request not yet given to the line)
    std::int64_t m_deadline = 0;     // the response timeout
    ByteArray m_answer;
};
