/*
 * Asks logind's Manager on the system bus to suspend, through require(), so any error reply, a
 * timeout included, surfaces as SystemActionError.
 */
#include "SystemSleep.h"

#include "SystemActionCall.h"

namespace Platform {

QCoro::Task<> SystemSleep::suspend()
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
                                                       QStringLiteral("/org/freedesktop/login1"),
                                                       QStringLiteral("org.freedesktop.login1.Manager"),
                                                       QStringLiteral("Suspend"));
    // Suspend's one argument is the interactive flag, false here.
    call << false;
    co_await SystemActionCall::require(QDBusConnection::systemBus(), call);
}

} // namespace Platform
