// The status line below the form.
#include "StatusLine.h"

#include "UiText.h"
#include "cComm.h"

#include <QLabel>
#include <QStringList>

#include <utility>

StatusLine::StatusLine(QWidget* parent) : QStatusBar(parent) {
    setObjectName(QStringLiteral("statusLine"));
    setSizeGripEnabled(false);
    setFocusPolicy(Qt::NoFocus);
    m_label = new QLabel(this);
    m_label->setObjectName(QStringLiteral("statusText"));
    m_label->setFocusPolicy(Qt::NoFocus);
    // Plain text keeps a connection string or a translation from being read as markup.
    m_label->setTextFormat(Qt::PlainText);
    addWidget(m_label, 1);
    // Fills the line before any setter has run.
    update();
}

void StatusLine::setConnection(const QString& connection, int station) {
    m_connection = connection;
    m_station = station;
    update();
}

void StatusLine::setCounts(const RequestQueue::Counts& counts) {
    m_counts = counts;
    update();
}

void StatusLine::setLive(bool running, int intervalMs) {
    m_live = running;
    m_intervalMs = intervalMs;
    update();
}

void StatusLine::setReconnecting(bool on) {
    m_reconnecting = on;
    update();
}

// The whole text is built anew each time, so a rebuild is all that a language change needs.
void StatusLine::retranslate() { update(); }

QString StatusLine::text() const { return m_label->text(); }

// Hides QWidget::update(): within this class the name means rebuilding the text from the stored
// fields, and each setter ends with it. The connection is joined by concatenation, not passed
// through arg(), so a percent sign in it is no placeholder.
void StatusLine::update() {
    const QString sep = QStringLiteral(" | ");
    QString t = m_connection.isEmpty() ? Tq38::tr("未连接") : m_connection;
    t += QLatin1Char(' ') + Tq38::tr("站 %1").arg(m_station);
    t += sep + Tq38::tr("发 %1 收 %2").arg(m_counts.sent).arg(m_counts.answered);
    // The errors by kind: those that happened on the line, all four in the tooltip.
    const std::pair<QString, long> kinds[] = {{Tq38::tr("无应答 %1"), m_counts.noAnswer},
                                              {Tq38::tr("CRC错 %1"), m_counts.badCrc},
                                              {Tq38::tr("异常 %1"), m_counts.exception},
                                              {Tq38::tr("迟到 %1"), m_counts.late}};
    QStringList happened;
    QStringList all;
    // With 2 unanswered, 0 CRC errors, 1 exception and 0 late, the line shows a total of 3 and
    // names only the first and third kind; the tooltip lists the zeros too.
    for (const auto& k : kinds) {
        all << k.first.arg(k.second);
        if (k.second > 0) happened << k.first.arg(k.second);
    }
    t += sep + Tq38::tr("错 %1").arg(m_counts.errors());
    if (!happened.isEmpty()) t += QStringLiteral(" (") + happened.join(QLatin1Char(' ')) + QLatin1Char(')');
    // Zero is a real round trip; only the negative start value means that no answer has come.
    t += sep + (m_counts.lastRoundTripMs >= 0 ? QStringLiteral("%1 ms").arg(m_counts.lastRoundTripMs)
                                              : QStringLiteral("- ms"));
    t += sep;
    // Reconnecting comes first because m_live may still be set meanwhile.
    if (m_reconnecting) t += Tq38::tr("重新连接中");
    else if (m_live) t += Tq38::tr("实时 %1 ms").arg(m_intervalMs);
    else t += Tq38::tr("实时 关");
    m_label->setText(t);
    m_label->setToolTip(Tq38::tr("错误: ") + all.join(QStringLiteral(", ")));
    const QString name = Tq38::tr("状态栏");
    setAccessibleName(name);
    setAccessibleDescription(t + QLatin1Char('\n') + m_label->toolTip());
    m_label->setAccessibleName(name);
    m_label->setAccessibleDescription(t + QLatin1Char('\n') + m_label->toolTip());
}
