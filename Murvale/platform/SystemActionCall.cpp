/*
 * Sends a D-Bus call asynchronously, bounded by replyTimeout, and lets require() turn an error
 * reply into a SystemActionError whose text comes from describeFailure().
 */
#include "SystemActionCall.h"

#include "SystemActionError.h"

#include <QCoro/QCoroDBusPendingCall>
#include <QDBusPendingCall>

namespace Platform::SystemActionCall {

QCoro::Task<QDBusMessage> send(QDBusConnection bus, QDBusMessage call)
{
    const QDBusPendingCall pending = bus.asyncCall(call, int(replyTimeout.count()));
    co_return co_await pending;
}

QCoro::Task<QDBusMessage> require(QDBusConnection bus, QDBusMessage call)
{
    QDBusMessage reply = co_await send(bus, call);
    // Error replies include the timeout, so a service that never answers also throws, after
    // replyTimeout.
    if (reply.type() == QDBusMessage::ErrorMessage) {
        throw SystemActionError(describeFailure(call, reply));
    }
    co_return reply;
}

std::string describeFailure(const QDBusMessage &call, const QDBusMessage &reply)
{
    return QStringLiteral("%1 on %2: %3: %4").arg(call.member(), call.service(), reply.errorName(), reply.errorMessage()).toStdString();
}

} // namespace Platform::SystemActionCall
