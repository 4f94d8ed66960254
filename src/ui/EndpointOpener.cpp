/*
 * Connects a link on a thread of its own and reports the outcome on the application's thread
 * through finished. The attempt number ties a result to its start: a newer start or a cancel
 * raises it, and late results are then ignored.
 */
#include "EndpointOpener.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <thread>

EndpointOpener::EndpointOpener(QObject* parent) : QObject(parent) {}

EndpointOpener::~EndpointOpener() = default;

void EndpointOpener::start(std::shared_ptr<NetworkLink> link) {
    const unsigned attempt = ++m_attempt;
    m_link = link;
    m_busy = true;
    QPointer<EndpointOpener> self(this);
    // The thread keeps the link alive until it is done, whatever becomes of the opener.
    std::thread([self, attempt, link] {
        const int rc = link->connectAhead();
        const QString reason = QString::fromStdString(link->connectError());
        QObject* app = QCoreApplication::instance();
        if (!app) return;
        // Posted to the application object because the opener may be gone by now; self is tested
        // when the call runs.
        QMetaObject::invokeMethod(
            app,
            [self, attempt, rc, reason] {
                if (self) self->done(attempt, rc, reason);
            },
            Qt::QueuedConnection);
    }).detach();
}

void EndpointOpener::cancel() {
    ++m_attempt;
    m_busy = false;
    m_link.reset();
}

void EndpointOpener::done(unsigned attempt, int rc, const QString& reason) {
    if (attempt != m_attempt || !m_link) return;   // given up meanwhile
    // On success the link is kept, so that receivers of finished can fetch it.
    if (rc != SIO_OK) m_link.reset();
    m_busy = false;
    emit finished(rc == SIO_OK, reason);
}
