/*
 * Tracks an address write from sent() to ended(): m_pending holds the address awaited, m_unknown
 * marks a write that left no usable station, and refusal() turns either into the line that blocks
 * a command.
 */
#include "StationFollower.h"

#include "CommandSet.h"
#include "UiText.h"

void StationFollower::choose(int station) {
    m_station = station;
    m_pending.reset();
    m_unknown = false;
}

QString StationFollower::refusal() const {
    if (m_pending) return Tq38::tr("正在等待站地址设置的应答, 命令未发送");
    if (m_unknown) return Tq38::tr("模块的站号未知 (站地址设置未确认), 命令未发送; 请在 文件 → 连接设置 中选择站号");
    return QString();
}

void StationFollower::sent(const ByteArray& frame) {
    if (m_station == 0 || frame.empty() || frame[0] != m_station) return;
    if (const std::optional<std::uint16_t> address = CommandSet::AddressSetBy(frame)) m_pending = address;
}

QString StationFollower::ended(const ByteArray& frame, bool confirmed) {
    // Only the awaited write ends the wait; another exchange leaves m_pending standing. Its first
    // byte is compared with the old station, since m_station changes only below.
    if (!m_pending || CommandSet::AddressSetBy(frame) != m_pending || frame[0] != m_station) return QString();
    const int address = *m_pending;
    m_pending.reset();
    if (confirmed && address <= CommandSet::kMaxStation) {
        m_station = address;
        return Tq38::tr("模块的站地址已改为 %1, 此后命令发往站号 %1").arg(address);
    }
    m_unknown = true;
    return confirmed ? Tq38::tr("模块的站地址已改为 %1, 超出站号 0-247; 请在 文件 → 连接设置 中选择站号").arg(address)
                     : Tq38::tr("站地址设置未确认, 模块的站号未知; 请在 文件 → 连接设置 中选择站号");
}
