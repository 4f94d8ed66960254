#pragma once
// Connects to a network endpoint off the GUI thread: resolving the host and
// connecting (up to the network timeout) run on a worker thread of their
// own, and finished() comes back on the GUI thread, so that the window keeps
// painting and answering input meanwhile. An attempt given up (cancel(), or
// the opener going away) ends on its own and is forgotten.
#include "NetworkLink.h"

#include <QObject>
#include <QString>

#include <memory>

class EndpointOpener : public QObject {
    Q_OBJECT
public:
    explicit EndpointOpener(QObject* parent = nullptr);
    ~EndpointOpener() override;

    // Connects link ahead of its open; finished() follows. Gives up any attempt running.
    void start(std::shared_ptr<NetworkLink> link);
    bool busy() const { return m_busy; }
    // Forgets the attempt running: finished() does not come for it.
    void cancel();
    // The link connected by the last attempt that succeeded (null after cancel()).
    const std::shared_ptr<NetworkLink>& link() const { return m_link; }

signals:
    // ok: the link's next sio_open takes the connection at once; else why not
    // (the system's words, as tq38ctl gives them: "Connection refused").
    void finished(bool ok, const QString& reason);

private:
    void done(unsigned attempt, int rc, const QString& reason);

    std::shared_ptr<NetworkLink> m_link;
    unsigned m_attempt = 0;
    bool m_busy = false;
};
