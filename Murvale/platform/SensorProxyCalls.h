#pragma once

#include <QDBusMessage>
#include <QString>
#include <QVariantList>

// The names and calls of iio-sensor-proxy on the system bus.
namespace Platform::SensorProxyCalls {

inline const QString service = QStringLiteral("net.hadess.SensorProxy");
inline const QString path = QStringLiteral("/net/hadess/SensorProxy");
inline const QString interface = QStringLiteral("net.hadess.SensorProxy");
inline const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

// The proxy answers in well under a millisecond; a proxy that hangs must not hang us.
constexpr int timeoutMs = 1000;

// Never starts the proxy through bus activation: a machine without sensors has no use for it.
inline QDBusMessage call(const QString &interfaceName, const QString &method, const QVariantList &arguments = {})
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interfaceName, method);
    message.setArguments(arguments);
    message.setAutoStartService(false);
    return message;
}

inline QDBusMessage getAll()
{
    return call(propertiesInterface, QStringLiteral("GetAll"), {interface});
}

} // namespace Platform::SensorProxyCalls
