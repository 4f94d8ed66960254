// 实时读取: the inputs and relays polled through the request queue.
#include "LiveReader.h"

#include "FrameCodec.h"
#include "Global.h"
#include "Module.h"
#include "ReplyRules.h"
#include "UiText.h"
#include "cComm.h"

#include <QTime>
#include <algorithm>

using CommandSet::Command;

namespace {

constexpr int kRelayCount = Module::kRelayCount;

// The module's relay registers, read together, made once rather than every round.
const ByteArray& relayBlock() {
    static const ByteArray frame = Module::ReadRequest(Module::kRegRelay1, Module::kRelayCount);
    return frame;
}

ByteArray frameOf(Command c) { return FrameCodec::GetFrameForHexString(CommandSet::Entry(c).requestText); }

// Time on the line of a request and its answer at rate.
int wireTimeMs(const ByteArray& request, int rate) {
    return Module::WireTimeMs(request.size() + ReplyRules::ExpectedReplyLength(request), rate);
}

QString onOff(bool on) { return on ? Tq38::tr("开") : Tq38::tr("关"); }

QString channelName(int channel) {
    return channel < 4 ? Tq38::tr("输入%1").arg(channel + 1) : Tq38::tr("继电器%1").arg(channel - 3);
}

QString stamp() { return QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")); }

}   // namespace

int LiveReader::DefaultIntervalMs(int rate) {
    if (rate <= 0) rate = Module::kDefaultRate;
    const int wire = wireTimeMs(frameOf(Command::ReadAllInputs), rate) + wireTimeMs(relayBlock(), rate);
    return std::max(kMinIntervalMs, 2 * wire);
}

LiveReader::LiveReader(RequestQueue& queue, const TickSource& ticks, TimerFactory& timers, QObject* parent)
    : QObject(parent), m_queue(queue), m_ticks(ticks) {
    m_timer = timers.createTimer();
    m_timer->setEnabled(false);
    connect(m_timer.get(), &Timer::tick, this, &LiveReader::Tick);
    connect(&m_queue, &RequestQueue::replied, this, &LiveReader::OnReplied);
    connect(&m_queue, &RequestQueue::unanswered, this, &LiveReader::OnUnanswered);
    connect(&m_queue, &RequestQueue::deviceGone, this,
            [this] { stop(Tq38::tr("%1: 设备已断开").arg(portText())); });
}

LiveReader::~LiveReader() = default;

QString LiveReader::portText() const {
    const cComm* comm = m_queue.comm();
    if (!comm) return QString();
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
    m_block = true;
    m_outstanding = 0;
    m_due = false;
    m_state.fill(-1);
    m_changes = m_rounds = m_failed = 0;
    m_lastHeard = m_ticks.tickCount();
    m_queue.setPrompt(true);
    emit logLine(stamp() + QLatin1Char(' ') +
                 Tq38::tr("实时读取开始: %1, 间隔 %2 ms").arg(portText()).arg(m_interval));
    m_timer->rearm(m_interval);
    emit runningChanged(true);
    QueueRound();
    return true;
}

void LiveReader::stop(const QString& reason) {
    if (!m_running) return;
    m_running = false;
    m_due = false;
    m_timer->setEnabled(false);
    m_queue.setPrompt(false);
    // Polls not yet sent never go; the answer to one on the line is taken and dropped.
    m_queue.dropQueued(RequestQueue::Origin::Poll);
    QString line = stamp() + QLatin1Char(' ') + Tq38::tr("实时读取停止");
    if (!reason.isEmpty()) line += QStringLiteral(": ") + reason;
    line += Tq38::tr(" (变化 %1, 轮次 %2, 失败 %3)").arg(m_changes).arg(m_rounds).arg(m_failed);
    emit logLine(line);
    emit runningChanged(false);
}

// The timer ticks the interval after a round's start: the next round starts
// now, or as soon as the one under way ends.
void LiveReader::Tick() {
    if (!m_running || !KeepGoing()) return;
    if (m_outstanding == 0) QueueRound();
    else m_due = true;
}

// Stops when the port has closed or the module has been silent too long;
// true while reading goes on.
bool LiveReader::KeepGoing() {
    if (!m_queue.portOpen()) {
        stop(Tq38::tr("串口已关闭"));
        return false;
    }
    if (m_ticks.tickCount() - m_lastHeard >= static_cast<std::uint32_t>(kSilenceMs)) {
        stop(Tq38::tr("%1 上 %2 秒无应答").arg(portText()).arg(kSilenceMs / 1000));
        return false;
    }
    return true;
}

void LiveReader::QueueRound() {
    using Origin = RequestQueue::Origin;
    m_due = false;
    m_roundSound = true;
    static const ByteArray inputs = frameOf(Command::ReadAllInputs);
    m_queue.request({CommandSet::AllInputs, inputs, Origin::Poll, InputsTag});
    m_outstanding = 1;
    if (m_block) {
        m_queue.request({CommandSet::LogOnly, relayBlock(), Origin::Poll, BlockTag});
        ++m_outstanding;
    } else {
        const Command reads[] = {Command::ReadRelay1, Command::ReadRelay2, Command::ReadRelay3,
                                 Command::ReadRelay4, Command::ReadRelay5, Command::ReadRelay6};
        for (int n = 0; n < kRelayCount; ++n) {
            const CommandSet::CommandEntry& e = CommandSet::Entry(reads[n]);
            m_queue.request({e.replyKind, frameOf(reads[n]), Origin::Poll, RelayTag + n});
            ++m_outstanding;
        }
    }
}

void LiveReader::OnReplied(const RequestQueue::Request& r, const ReplyView::Result& result, bool answered) {
    if (r.origin != RequestQueue::Origin::Poll || !answered) return;   // not the answer to a poll
    if (!m_running) return;
    // A refusal is an answer too: the module is there.
    m_lastHeard = m_ticks.tickCount();
    const ByteArray answer(result.frame.begin() + static_cast<std::ptrdiff_t>(result.echoLength), result.frame.end());
    bool sound = false;
    if (r.tag == InputsTag && ReplyRules::IsReadAnswer(answer, 2)) {
        const std::uint16_t mask = ReplyRules::ReplyRegister(answer, 0);
        if (mask <= 0x0F) {
            for (int i = 0; i < 4; ++i) Seen(i, (mask >> i) & 1);
            sound = true;
        }
    } else if (r.tag == BlockTag && ReplyRules::IsReadAnswer(answer, 2 * kRelayCount)) {
        sound = true;
        for (int n = 0; n < kRelayCount; ++n) sound = sound && ReplyRules::ReplyRegister(answer, n) <= 1;
        if (sound)
            for (int n = 0; n < kRelayCount; ++n) Seen(Module::kInputCount + n, ReplyRules::ReplyRegister(answer, n) == 1);
    } else if (r.tag == BlockTag && result.outcome == ReplyView::Outcome::Exception) {
        m_block = false;   // the module reads its relays one at a time
    } else if (r.tag >= RelayTag && ReplyRules::IsReadAnswer(answer, 2)) {
        const std::uint16_t v = ReplyRules::ReplyRegister(answer, 0);
        if (v <= 1) {
            Seen(4 + (r.tag - RelayTag), v == 1);
            sound = true;
        }
    }
    RequestDone(sound);
}

void LiveReader::OnUnanswered(const RequestQueue::Request& r) {
    if (r.origin == RequestQueue::Origin::Poll && m_running) RequestDone(false);
}

void LiveReader::RequestDone(bool sound) {
    if (!sound) m_roundSound = false;
    if (m_outstanding > 0 && --m_outstanding == 0) {
        ++m_rounds;
        if (!m_roundSound) ++m_failed;
        // Late: the next round starts at once, and the one after it the interval later.
        if (m_due && KeepGoing()) {
            m_timer->rearm(m_interval);
            QueueRound();
        }
    }
}

void LiveReader::Seen(int channel, bool on) {
    emit channelRead(channel, on);
    const int now = on ? 1 : 0;
    if (m_state[channel] >= 0 && m_state[channel] != now) {
        ++m_changes;
        emit logLine(stamp() + QLatin1Char(' ') + channelName(channel) + QStringLiteral(": ") + onOff(on));
    }
    m_state[channel] = now;
}
