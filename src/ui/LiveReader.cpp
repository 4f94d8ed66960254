// 实时读取: the poll round through the request queue.
#include "LiveReader.h"

#include "FrameCodec.h"
#include "Global.h"
#include "Module.h"
#include "UiText.h"
#include "cComm.h"

#include <QTime>
#include <algorithm>

namespace {

QString onOff(bool on) { return on ? Tq38::tr("开") : Tq38::tr("关"); }

QString channelName(int channel) {
    return channel < 4 ? Tq38::tr("输入%1").arg(channel + 1) : Tq38::tr("继电器%1").arg(channel - 3);
}

QString stamp() { return QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")); }

// The queue's mark for a read of the round: 0 the inputs, 1 the relay
// block, 2 + n relay n + 1 alone.
int tagOf(const ByteArray& request) {
    const unsigned reg = FrameCodec::WordAt(request, 2);
    if (reg == Module::kRegInputs) return 0;
    if (FrameCodec::WordAt(request, 4) == Module::kRelayCount) return 1;
    return 2 + Module::RelayOf(reg) - 1;
}

}   // namespace

int LiveReader::DefaultIntervalMs(int rate) { return PollRound::DefaultIntervalMs(rate); }

LiveReader::LiveReader(RequestQueue& queue, const TickSource& ticks, TimerFactory& timers, QObject* parent)
    : QObject(parent), m_queue(queue), m_ticks(ticks) {
    m_timer = timers.createTimer();
    m_timer->setEnabled(false);
    connect(m_timer.get(), &Timer::tick, this, &LiveReader::Tick);
    connect(&m_queue, &RequestQueue::replied, this, &LiveReader::OnReplied);
    connect(&m_queue, &RequestQueue::unanswered, this, &LiveReader::OnUnanswered);
    connect(&m_queue, &RequestQueue::deviceGone, this, [this](int error) {
        if (!m_running) return;
        stop(Tq38::tr("%1: 设备已断开").arg(portText()));
        // Nothing is known of the module any more: no lamp keeps its last state.
        for (int c = 0; c < PollRound::kChannels; ++c) {
            m_shown[c] = PollRound::State::Unknown;
            emit channelRead(c, -1);
        }
        emit deviceLost(error);
    });
    m_round.setEventSink([this](const PollRound::Event& e) {
        OnEvent(e);
        emit roundEvent(e);
    });
}

LiveReader::~LiveReader() = default;

QString LiveReader::endpoint() const {
    const cComm* comm = m_queue.comm();
    if (!comm) return QString();
    return m_url.isEmpty() ? QStringLiteral("COM%1").arg(comm->PortSetting().PortNo) : m_url;
}

QString LiveReader::portText() const {
    const cComm* comm = m_queue.comm();
    if (!comm) return QString();
    if (!m_url.isEmpty()) return m_url;   // the device server sets the line's rate
    return Tq38::tr("COM%1, %2 波特")
        .arg(comm->PortSetting().PortNo)
        .arg(Global::GetBaudRateOfCode(comm->PortSetting().BaudCode));
}

bool LiveReader::start(int intervalMs) {
    if (m_running) return true;
    if (!m_queue.portOpen()) return false;
    const int rate = Global::GetBaudRateOfCode(m_queue.comm()->PortSetting().BaudCode);
    m_interval = intervalMs > 0 ? std::clamp(intervalMs, kMinIntervalMs, kMaxIntervalMs) : DefaultIntervalMs(rate);
    m_running = true;
    m_asked = false;
    m_due = false;
    m_queue.setPrompt(true);
    emit logLine(stamp() + QLatin1Char(' ') + Tq38::tr("实时读取开始: %1, 间隔 %2 ms").arg(portText()).arg(m_interval));
    m_round.start(m_ticks.tickCount());
    m_shown = m_round.states();
    m_timer->rearm(m_interval);
    emit runningChanged(true);
    BeginRound();
    return true;
}

void LiveReader::stop(const QString& reason) {
    if (!m_running) return;
    m_running = false;
    m_due = false;
    m_asked = false;
    m_timer->setEnabled(false);
    m_queue.setPrompt(false);
    // Polls not yet sent never go; the answer to one on the line is taken and dropped.
    m_queue.dropQueued(RequestQueue::Origin::Poll);
    m_round.stop(m_ticks.tickCount(), reason.toStdString());
    QString line = stamp() + QLatin1Char(' ') + Tq38::tr("实时读取停止");
    if (!reason.isEmpty()) line += QStringLiteral(": ") + reason;
    line += Tq38::tr(" (变化 %1, 轮次 %2, 失败 %3)").arg(changes()).arg(rounds()).arg(failedRounds());
    emit logLine(line);
    emit runningChanged(false);
}

// The timer ticks the interval after a round's start: the next round starts
// now, or as soon as the one under way ends.
void LiveReader::Tick() {
    if (!m_running) return;
    if (!m_queue.portOpen()) {
        stop(Tq38::tr("串口已关闭"));
        return;
    }
    if (m_round.underWay()) m_due = true;
    else BeginRound();
}

void LiveReader::BeginRound() {
    m_due = false;
    m_round.begin();
    Ask();
}

void LiveReader::Ask() {
    const ByteArray& frame = m_round.request();
    m_asked = true;
    m_queue.request({CommandSet::LogOnly, frame, RequestQueue::Origin::Poll, tagOf(frame)});
}

void LiveReader::OnReplied(const RequestQueue::Request& r, const ReplyView::Result& result, bool answered) {
    if (!m_running) return;
    if (r.origin != RequestQueue::Origin::Poll) return;   // the operator's: the window shows it
    // Bytes taken after the exchange had ended (its answer given up) are no one's.
    if (!m_asked || r.frame != m_round.request()) return;
    (void)answered;   // a bad reply ends the round as surely as a sound one goes on with it
    PollRound::Reply reply;
    reply.verdict = result.verdict;
    reply.answer = result.answer();
    reply.framing = m_queue.framing();
    Take(reply);
}

void LiveReader::OnUnanswered(const RequestQueue::Request& r) {
    if (!m_running || r.origin != RequestQueue::Origin::Poll || !m_asked || r.frame != m_round.request()) return;
    PollRound::Reply reply;
    reply.verdict = ReplyRules::CheckReply(r.frame, {}, m_queue.framing());
    reply.framing = m_queue.framing();
    Take(reply);
}

void LiveReader::Take(const PollRound::Reply& reply) {
    m_asked = false;
    const PollRound::Step step = m_round.take(reply, m_ticks.tickCount());
    emit roundStep(step);
    if (step == PollRound::Step::Next) {
        // What a read answered soundly is shown at once (the inputs before
        // the relays' read); a round that fails later greys it again.
        const PollRound::States& seen = m_round.seen();
        for (int c = 0; c < PollRound::kChannels; ++c)
            if (seen[c] != PollRound::State::Unknown && seen[c] != m_shown[c]) {
                m_shown[c] = seen[c];
                emit channelRead(c, static_cast<int>(seen[c]));
            }
        Ask();
        return;
    }
    for (int c = 0; c < PollRound::kChannels; ++c) {
        m_shown[c] = m_round.states()[c];
        emit channelRead(c, static_cast<int>(m_shown[c]));
    }
    // Late: the next round starts at once, and the one after it the interval later.
    if (m_due && m_running) {
        if (!m_queue.portOpen()) {
            stop(Tq38::tr("串口已关闭"));
            return;
        }
        m_timer->rearm(m_interval);
        BeginRound();
    }
}

void LiveReader::OnEvent(const PollRound::Event& e) {
    using Kind = PollRound::Event::Kind;
    switch (e.kind) {
    case Kind::Change:
        emit logLine(stamp() + QLatin1Char(' ') + channelName(e.channel) + QStringLiteral(": ") +
                     onOff(e.state == PollRound::State::On));
        break;
    case Kind::SilenceBegan:
        emit logLine(stamp() + QLatin1Char(' ') + Tq38::tr("%1 上无应答: 指示灯显示为未读取").arg(portText()));
        break;
    case Kind::SilenceEnded:
        emit logLine(stamp() + QLatin1Char(' ') +
                     Tq38::tr("恢复应答 (无应答 %1 秒)").arg(double(e.silentMs) / 1000.0, 0, 'f', 1));
        break;
    case Kind::Started:
    case Kind::RoundFailed:
    case Kind::Stopped: break;   // the start and stop lines carry the counts; failed rounds are counted
    }
}
