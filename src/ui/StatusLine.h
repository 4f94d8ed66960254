#pragma once
// StatusLine: the line below the form, as the menu bar lies above it. It
// shows the connection and the station, the request queue's counts (sent,
// answered, errors by kind, the last round trip) and whether live reading
// runs and at what interval, or that the window is re-opening a device gone.
// It takes no focus (the Tab order is the form's) and has a name for screen
// readers; its text is also its accessible description.
#include "RequestQueue.h"

#include <QStatusBar>
#include <QString>

class QLabel;

class StatusLine : public QStatusBar {
    Q_OBJECT
public:
    explicit StatusLine(QWidget* parent = nullptr);

    // The connection as the window opened it ("COM3 9600", an endpoint's
    // URL); empty: none open.
    void setConnection(const QString& connection, int station);
    void setCounts(const RequestQueue::Counts& counts);
    // Live reading: off, or its interval.
    void setLive(bool running, int intervalMs);
    // The device is gone and the window is re-opening it.
    void setReconnecting(bool on);
    // The texts in the current language.
    void retranslate();
    QString text() const;

private:
    void update();

    QLabel* m_label = nullptr;
    QString m_connection;
    int m_station = 0;
    RequestQueue::Counts m_counts;
    bool m_live = false;
    int m_intervalMs = 0;
    bool m_reconnecting = false;
};
