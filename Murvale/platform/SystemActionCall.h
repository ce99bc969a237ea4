#pragma once

#include <QDBusConnection>
#include <QDBusMessage>

#include <QCoro/QCoroTask>

#include <chrono>
#include <string>

// One D-Bus method call of a system action, bounded in time.
namespace Platform::SystemActionCall {

// logind and the screen savers answer at once; one that does not must not hold a command up.
inline constexpr std::chrono::milliseconds replyTimeout{5000};

// Sends `call` on `bus` and returns its reply, which is an error reply when the service is
// missing, refuses the call or does not answer within replyTimeout.
QCoro::Task<QDBusMessage> send(QDBusConnection bus, QDBusMessage call);

// Like send(), but an error reply throws SystemActionError.
QCoro::Task<QDBusMessage> require(QDBusConnection bus, QDBusMessage call);

// "<member> on <service>: <error name>: <error message>" for the error reply to `call`.
std::string describeFailure(const QDBusMessage &call, const QDBusMessage &reply);

} // namespace Platform::SystemActionCall
