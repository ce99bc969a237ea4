#include "ScreenLocker.h"

#include "SystemActionCall.h"

#include <QCoreApplication>
#include <QDBusObjectPath>

namespace Platform {

namespace {

const QString service = QStringLiteral("org.freedesktop.login1");

QDBusMessage managerCall(const QString &method)
{
    return QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"), method);
}

} // namespace

QCoro::Task<> ScreenLocker::lock()
{
    const QDBusConnection bus = QDBusConnection::systemBus();

    // A program started as a user service is in no session scope, so the session the desktop
    // put in the environment comes first.
    const QString sessionId = qEnvironmentVariable("XDG_SESSION_ID");
    QDBusMessage lookup;
    if (!sessionId.isEmpty()) {
        lookup = managerCall(QStringLiteral("GetSession"));
        lookup << sessionId;
    } else {
        lookup = managerCall(QStringLiteral("GetSessionByPID"));
        lookup << quint32(QCoreApplication::applicationPid());
    }
    const QDBusMessage session = co_await SystemActionCall::require(bus, lookup);
    const QString sessionPath = session.arguments().value(0).value<QDBusObjectPath>().path();

    co_await SystemActionCall::require(bus, QDBusMessage::createMethodCall(service, sessionPath, QStringLiteral("org.freedesktop.login1.Session"), QStringLiteral("Lock")));
}

} // namespace Platform
