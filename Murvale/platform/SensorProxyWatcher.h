#pragma once

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <optional>

class QDBusPendingCallWatcher;

namespace Platform {

// What iio-sensor-proxy on the system bus offers, kept current from the bus's own signals: a
// service watcher for the proxy coming and going, one lookup of its properties whenever it
// appears, and its PropertiesChanged signals. Asking never calls the bus: until the first
// lookup has been answered, the proxy counts as offering nothing.
class SensorProxyWatcher : public QObject
{
    Q_OBJECT

public:
    SensorProxyWatcher();

    // The watcher of this process, made at the first call and kept while anyone holds it.
    // Holding it from early on has its first answer in by the time a sensor first reads.
    static std::shared_ptr<SensorProxyWatcher> shared();

    // Whether the proxy runs and has an ambient light sensor, as far as the bus has said.
    bool hasAmbientLight() const;
    // Whether the first lookup has been answered (or there is no bus to ask).
    bool hasAnswered() const { return m_answered; }
    // The latest level in lux that the proxy reported; none while it offers no ambient light.
    std::optional<double> lightLevel() const;
    // Whether the proxy holds its bus name, as far as the bus has told us.
    bool isRunning() const { return m_proxyRunning; }

    QDBusConnection bus() const { return m_bus; }

Q_SIGNALS:
    // A proxy took the bus name: a new process that knows nothing of earlier claims.
    void proxyStarted();
    // A lookup has been answered: what the proxy offers may have changed.
    void lookedUp();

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
