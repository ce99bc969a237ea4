/*
 * Asks the session bus to treat the user as active, trying the freedesktop screen saver first and
 * then GNOME's. Each call goes through SystemActionCall::send, whose reply is inspected here
 * rather than thrown, so both failures can be reported together.
 */
#include "DisplayWaker.h"

#include "SystemActionCall.h"
#include "SystemActionError.h"

namespace Platform {

QCoro::Task<> DisplayWaker::wake()
{
    const QDBusConnection bus = QDBusConnection::sessionBus();

    const QDBusMessage freedesktop = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.ScreenSaver"),
                                                                    QStringLiteral("/org/freedesktop/ScreenSaver"),
                                                                    QStringLiteral("org.freedesktop.ScreenSaver"),
                                                                    QStringLiteral("SimulateUserActivity"));
    const QDBusMessage freedesktopReply = co_await SystemActionCall::send(bus, freedesktop);
    // Any reply that is not an error counts as success, so a plain method return with no arguments
    // ends the attempt here.
    if (freedesktopReply.type() != QDBusMessage::ErrorMessage) {
        co_return;
    }

    const QDBusMessage gnome = QDBusMessage::createMethodCall(QStringLiteral("org.gnome.ScreenSaver"),
                                                              QStringLiteral("/org/gnome/ScreenSaver"),
                                                              QStringLiteral("org.gnome.ScreenSaver"),
                                                              QStringLiteral("SimulateUserActivity"));
    const QDBusMessage gnomeReply = co_await SystemActionCall::send(bus, gnome);
    if (gnomeReply.type() != QDBusMessage::ErrorMessage) {
        co_return;
    }

    // Both messages and replies are kept so that the thrown error says why each screen saver
    // refused the call.
    throw SystemActionError(SystemActionCall::describeFailure(freedesktop, freedesktopReply) + "; "
                            + SystemActionCall::describeFailure(gnome, gnomeReply));
}

} // namespace Platform
