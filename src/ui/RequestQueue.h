#pragma once
// RequestQueue: the window's exchange with the module, one request at a time.
// A QObject without any widget, on the GUI thread; the buttons and live
// reading are both its clients. A request carries its frame; its answer is
// decoded once (ReplyView) and handed to whoever asked, with the request.
//
// Modbus RTU answers carry no transaction number: an answer that comes after
// the next request has gone out is taken for that request's answer. So the
// line is a state machine (LineState):
//
//   Idle     --request goes out-------------------------------> Awaiting
//   Awaiting --its answer, whole and sound or a refusal--------> Idle
//   Awaiting --bytes that fail the CRC test, only the echo,
//              no answer within AnswerWaitMs(), a failed write-> Suspect
//   Idle     --a request to go while bytes nobody asked for
//              are on the line--------------------------------> Quieting
//   Suspect  --a request waits--------------------------------> Quieting
//   Quieting --quiet for AnswerWaitMs(), or kQuietBound times
//              that since it began (what came is dropped)------> Awaiting
//   any      --a read finds the device gone-------------------> Gone
//   Gone     --the operator's request is written anyway--------> Awaiting
//   any      --reset() (the port opened or closed)-------------> Idle
//
// What arrives while Quieting is handed on as received and not decoded.
//
// A reply is the bytes the port object collected once it raised OnComm and
// the reply timer (300 ms) ran out without more. The operator's requests go
// out before any waiting poll. A poll's answer, and while setPrompt(true)
// (live reading runs) the operator's too, is taken as soon as it is whole
// (the read that brought its last byte), without the reply timer.
//
// The adapter's echo, learnt as tq38ctl learns it (ReplyRules::LearnEcho):
// until a sound answer shows whether the port echoes, a copy of the request
// at the start of the bytes is set aside as the echo, so a write answered by
// one copy of itself is not taken as confirmed (it may be the echo alone);
// once an answer came without one, and none with one, the port is known not
// to echo, and a write's copy is its answer.
//
// While an answer is awaited the port is read sooner than the port object's
// 50 ms tick: first once the answer's own wire time has passed since the
// request went out, then every kReceiveTickMs for kPollIntervalMs more (long
// enough for an adapter that hands bytes on in bursts); the port object's
// tick goes on as ever and alone ends a burst (OnComm).
#include "ByteArray.h"
#include "QuietLine.h"
#include "CommandSet.h"
#include "ReplyRules.h"
#include "ReplyView.h"
#include "SearchPlan.h"
#include "Timer.h"

#include <QObject>
#include <QPointer>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

class cComm;

class RequestQueue : public QObject {
    Q_OBJECT
public:
    // Who asked: the operator (logged frame by frame) or live reading.
    enum class Origin { Operator, Poll };
    struct Request {
        CommandSet::ReplyKind kind = CommandSet::LogOnly;
        ByteArray frame;   // the request as it goes on the wire
        Origin origin = Origin::Operator;
        int tag = 0;   // the client's own mark
        // Its answer is taken as soon as it is whole, as a poll's is (a
        // client that times each exchange, the module check).
        bool prompt = false;
    };
    enum class LineState { Idle, Awaiting, Suspect, Quieting, Gone };
    // What the line has done since resetCounts(): requests written, answers
    // taken (the exchange ended with the module's reply, a refusal included)
    // and the errors by kind; the round trip of the last answer.
    struct Counts {
        long sent = 0;
        long answered = 0;
        long noAnswer = 0;    // the exchange ended without an answer (or the write failed)
        long badCrc = 0;      // bytes that failed the CRC test (or too short to be a frame)
        long exception = 0;   // a Modbus exception reply
        long late = 0;        // bytes that came after their exchange had ended
        int lastRoundTripMs = -1;   // -1: no answer yet
        long errors() const { return noAnswer + badCrc + exception + late; }
    };

    static constexpr int kAnswerAllowanceMs = 500;
    static constexpr int kQuietBound = QuietLine::kBound;
    static constexpr int kReplyTimerMs = SearchPlan::kReplyTimerMs;
    static constexpr int kReceiveTickMs = 2;

    // The tick counter and the timer factory are borrowed and must outlive the queue.
    RequestQueue(const TickSource& ticks, TimerFactory& timers, QObject* parent = nullptr);
    ~RequestQueue() override;

    // The port object the queue works with (nullptr: none, e.g. after the
    // window was unloaded). Borrowed.
    void setComm(cComm* comm);
    // The port object's polling timer: after each of its ticks a poll's answer
    // is looked for among the bytes collected.
    void watchPolling(Timer& pollTimer);
    cComm* comm() const { return m_comm; }
    bool portOpen() const;

    // Queues a request and sends it as soon as the line is free. The caller
    // makes sure the port is open.
    void request(const Request& r);
    // Writes a request at once (what SendCommand does with the port open); an
    // answer is awaited for whatever went out, even part of the frame.
    // Returns what the port object's write returned.
    int sendNow(const Request& r);
    // Takes what the port object collected as the reply (the reply timer ran out).
    void takeReply();
    // While on, the operator's answers are taken as soon as they are whole,
    // as the polls' are (live reading runs); off: the reply timer's 300 ms.
    void setPrompt(bool on) { m_prompt = on; }
    // Takes the requests of origin that have not gone out yet off the queue.
    void dropQueued(Origin origin);
    // Forgets the queue and the exchange under way (port opened or closed).
    void reset();

    // How long an answer is awaited after a request: the wire time of the
    // request and an answer at the port's rate, plus kAnswerAllowanceMs.
    int AnswerWaitMs() const;

    // The reply timer: lent to the detector during a search.
    Timer& replyTimer() const { return *m_Timer1; }
    CommandSet::ReplyKind PendingKind() const { return m_current.kind; }
    void setPendingKind(CommandSet::ReplyKind kind) { m_current.kind = kind; }
    const Request& current() const { return m_current; }
    const ByteArray& LastReply() const { return m_LastReply; }
    const ByteArray& lastSent() const { return m_LastSent; }
    bool awaitingAnswer() const { return m_state == LineState::Awaiting; }
    LineState state() const { return m_state; }
    // How the adapter's echo is treated: IfPresent until the port is known
    // not to echo (None).
    ReplyRules::EchoMode echoMode() const;
    // How answers come on the port open now: RTU frames, or (a Modbus TCP
    // gateway) station and PDU without a CRC. Set after each open; reset() keeps it.
    void setFraming(ReplyRules::Framing f) { m_framing = f; }
    ReplyRules::Framing framing() const { return m_framing; }
    std::size_t queuedRequests() const { return m_queue.size(); }
    std::size_t queued(Origin origin) const;
    const Counts& counts() const { return m_counts; }
    // Starts the counts again (the operator opened a port).
    void resetCounts();

signals:
    // A request went out (written: the write's result; the frame as written).
    void sent(const RequestQueue::Request& r, const ByteArray& frame, int written);
    // Bytes taken as the reply to r (the request sent last), decoded for it.
    // answered: the exchange ended with this reply.
    void replied(const RequestQueue::Request& r, const ReplyView::Result& result, bool answered);
    // An exchange ended without its answer.
    void unanswered(const RequestQueue::Request& r);
    // Bytes that came while the line was to fall quiet: not decoded.
    void received(const ByteArray& bytes);
    // A read found the device gone (error: the port layer's SioError); the request
    // under way and those queued are dropped, and nothing goes out until the
    // port is opened again.
    void deviceGone(int error);
    // counts() changed.
    void countsChanged();
    // reset() forgot the queue and the exchange under way: no answer comes
    // for what was asked.
    void wasReset();

private:
    void OnComm();
    void PollReceived();
    void Timer1_Tick();
    void LineTimer_Tick();
    void ReceiveTick();
    void ArmReceive();
    void SendNextRequest();
    void EndExchange(bool answered);
    bool Quieting() const;
    void DropReceived();
    void UpdateLineTimer();
    void enter(LineState s);
    bool CheckGone(int result);
    void LearnEcho(const ReplyView::Result& r);

    const TickSource& m_ticks;
    QPointer<cComm> m_comm;
    Request m_current;   // the request sent last, or its kind set by hand
    ByteArray m_LastReply;
    ByteArray m_LastSent;   // the frame written last
    std::deque<Request> m_queue;
    LineState m_state = LineState::Idle;
    std::uint32_t m_since = 0;          // when the line entered its state
    std::uint32_t m_suspectSince = 0;   // Suspect, Quieting: when the exchange ended without its answer
    bool m_takenEarly = false;          // an answer was taken before the port object's OnComm
    bool m_prompt = false;
    ReplyRules::PortEcho m_portEcho = ReplyRules::PortEcho::Unknown;   // what the port has shown since it opened
    ReplyRules::Framing m_framing = ReplyRules::Framing::Rtu;
    std::unique_ptr<Timer> m_Timer1;
    std::unique_ptr<Timer> m_lineTimer;   // paces the exchange while one is under way
    std::unique_ptr<Timer> m_receiveTimer;   // reads the port while an answer is awaited
    std::uint32_t m_receiveUntil = 0;   // ms after the request when the prompt reads stop
    std::uint64_t m_sends = 0;   // requests written so far
    Counts m_counts;
};
