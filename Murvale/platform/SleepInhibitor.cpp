/*
 * Holds a logind delay lock as the file descriptor that Inhibit returns; the lock counts as held
 * exactly while m_descriptor is valid. acquire sends at most one asynchronous call at a time.
 * m_wanted records the latest wish, so a reply that arrives after release is left unused and
 * heldChanged is never emitted for it.
 */
#include "SleepInhibitor.h"

#include "ApplicationId.h"
#include "Logging.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace Platform {

SleepInhibitor::SleepInhibitor(QString why, QObject *parent)
    : QObject(parent)
    , m_why(std::move(why))
{
}

SleepInhibitor::~SleepInhibitor() = default;

void SleepInhibitor::acquire()
{
    m_wanted = true;
    if (isHeld() || m_requesting) {
        return;
    }
    m_requesting = true;
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                                                       QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    call.setArguments({QStringLiteral("sleep"), applicationId(), m_why, QStringLiteral("delay")});
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::systemBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        // Cleared before the outcome is checked, so that a later acquire can ask again after a
        // failure.
        m_requesting = false;
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *watcher;
        if (reply.isError()) {
            Logging::systemLogger("SleepInhibitor")->error("logind gave no sleep delay lock: {}", reply.error().message());
            return;
        }
        if (!m_wanted) {
            return; // released while asked for: the descriptor closes with the reply
        }
        m_descriptor = reply.value();
        Q_EMIT heldChanged(true);
    });
}

void SleepInhibitor::release()
{
    // Set even when nothing is held yet, so that a reply still on its way is dropped when it
    // arrives.
    m_wanted = false;
    if (!isHeld()) {
        return;
    }
    // logind drops the lock when the last copy of the descriptor closes.
    m_descriptor = QDBusUnixFileDescriptor();
    Q_EMIT heldChanged(false);
}

} // namespace Platform
