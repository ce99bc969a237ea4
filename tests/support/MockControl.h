#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantList>

#include <gtest/gtest.h>

namespace TestSupport {

// Calls `method` of dbusmock's control interface on the mock object at `path`; a failed call
// fails the test.
inline QDBusMessage callMock(const QDBusConnection &bus, const QString &service, const QString &path, const QString &method, const QVariantList &arguments = {})
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, QStringLiteral("org.freedesktop.DBus.Mock"), method);
    call.setArguments(arguments);
    const QDBusMessage reply = QDBusConnection(bus).call(call);
    EXPECT_NE(reply.type(), QDBusMessage::ErrorMessage) << method.toStdString() << ": " << reply.errorMessage().toStdString();
    return reply;
}

} // namespace TestSupport
