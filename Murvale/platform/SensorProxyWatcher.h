#pragma once

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <optional>

class QDBusPendingCallWatcher;

namespace Platform {

// What iio-sensor-proxy on the system bus offers, kept current from the bus's own signals: a
// service watcher for the proxy coming and going, one lookup of its properties whenever it
// appears, and its PropertiesChanged signals. Asking never calls the bus, except that the very
// first question waits for the first lookup's answer if it is still on its way.
class SensorProxyWatcher : public QObject
{
    Q_OBJECT

public:
    SensorProxyWatcher();

    // Whether the proxy runs and has an ambient light sensor.
    bool hasAmbientLight();
    // The latest level in lux that the proxy reported; none while it offers no ambient light.
    std::optional<double> lightLevel() const;
    // Whether the proxy holds its bus name, as far as the bus has told us.
    bool isRunning() const { return m_proxyRunning; }

    QDBusConnection bus() const { return m_bus; }

Q_SIGNALS:
    // A proxy took the bus name: a new process that knows nothing of earlier claims.
    void proxyStarted();

private Q_SLOTS:
    void propertiesChanged(const QString &interface, const QVariantMap &changed, const QStringList &invalidated);

private:
    void ownerChanged(const QString &newOwner);
    void lookUp();
    void lookupFinished(QDBusPendingCallWatcher *call);
    void dropLookup();
    void apply(const QVariantMap &properties);

    QDBusConnection m_bus;
    QDBusServiceWatcher m_watcher;
    // The lookup under way, a child of this object; null once answered.
    QDBusPendingCallWatcher *m_lookup = nullptr;
    bool m_answered = false;
    bool m_proxyRunning = false;
    bool m_hasAmbientLight = false;
    double m_lightLevel = 0.0;
};

} // namespace Platform
