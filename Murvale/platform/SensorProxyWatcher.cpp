/*
 * Keeps what the sensor proxy offers in members that the getters read without calling the bus. The
 * constructor subscribes to owner changes and PropertiesChanged, then starts one GetAll lookup.
 * ownerChanged starts a fresh lookup each time the proxy takes the name. lookupFinished and
 * propertiesChanged both feed apply, which overwrites only the keys present. m_lookup marks the
 * one lookup whose answer still counts.
 */
#include "SensorProxyWatcher.h"

#include "SensorProxyCalls.h"

#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace Platform {

SensorProxyWatcher::SensorProxyWatcher()
    : m_bus(QDBusConnection::systemBus())
    , m_watcher(SensorProxyCalls::service, m_bus, QDBusServiceWatcher::WatchForOwnerChange)
{
    // Without a system bus nothing will ever answer, so the watcher counts as answered at once and
    // offers nothing.
    if (!m_bus.isConnected()) {
        m_answered = true;
        return;
    }
    // Listening before the lookup, so that no change after it is missed.
    connect(&m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, [this](const QString &, const QString &, const QString &newOwner) {
        ownerChanged(newOwner);
    });
    m_bus.connect(SensorProxyCalls::service, SensorProxyCalls::path, SensorProxyCalls::propertiesInterface, QStringLiteral("PropertiesChanged"), this,
                  SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
    lookUp();
}

std::shared_ptr<SensorProxyWatcher> SensorProxyWatcher::shared()
{
    // A weak reference: once every holder lets go, the next call builds a new watcher with its own
    // lookup.
    static std::weak_ptr<SensorProxyWatcher> current;
    std::shared_ptr<SensorProxyWatcher> watcher = current.lock();
    if (!watcher) {
        watcher = std::make_shared<SensorProxyWatcher>();
        current = watcher;
    }
    return watcher;
}

bool SensorProxyWatcher::hasAmbientLight() const
{
    return m_proxyRunning && m_hasAmbientLight;
}

std::optional<double> SensorProxyWatcher::lightLevel() const
{
    if (!m_proxyRunning || !m_hasAmbientLight) {
        return std::nullopt;
    }
    return m_lightLevel;
}

void SensorProxyWatcher::propertiesChanged(const QString &interface, const QVariantMap &changed, const QStringList &)
{
    if (interface == SensorProxyCalls::interface) {
        apply(changed);
    }
}

void SensorProxyWatcher::ownerChanged(const QString &newOwner)
{
    m_proxyRunning = !newOwner.isEmpty();
    // Cleared whether the proxy starts or stops: a new process's sensors are unknown until its
    // lookup answers, and a vanished one has none.
    m_hasAmbientLight = false;
    // An older lookup still under way loses its place in m_lookup, so lookupFinished ignores its
    // late answer.
    dropLookup();
    if (m_proxyRunning) {
        // Claims go out before the lookup, so that its answer shows the claimed sensor.
        Q_EMIT proxyStarted();
        lookUp();
    }
}

void SensorProxyWatcher::lookUp()
{
    m_lookup = new QDBusPendingCallWatcher(m_bus.asyncCall(SensorProxyCalls::getAll(), SensorProxyCalls::timeoutMs), this);
    connect(m_lookup, &QDBusPendingCallWatcher::finished, this, &SensorProxyWatcher::lookupFinished);
}

void SensorProxyWatcher::lookupFinished(QDBusPendingCallWatcher *call)
{
    // A lookup that a newer one replaced.
    if (call != m_lookup) {
        return;
    }
    const QDBusPendingReply<QVariantMap> reply = *call;
    dropLookup();
    m_answered = true;
    // A failed or timed-out GetAll leaves the known state as it was, yet m_answered still becomes
    // true so that waiters stop waiting.
    if (reply.isValid()) {
        m_proxyRunning = true;
        apply(reply.value());
    }
    Q_EMIT lookedUp();
}

void SensorProxyWatcher::dropLookup()
{
    if (m_lookup) {
        m_lookup->deleteLater();
        m_lookup = nullptr;
    }
}

void SensorProxyWatcher::apply(const QVariantMap &properties)
{
    // A PropertiesChanged carrying only LightLevel leaves HasAmbientLight as it was.
    const auto hasAmbientLight = properties.constFind(QStringLiteral("HasAmbientLight"));
    if (hasAmbientLight != properties.constEnd()) {
        m_hasAmbientLight = hasAmbientLight->toBool();
    }
    const auto lightLevel = properties.constFind(QStringLiteral("LightLevel"));
    if (lightLevel != properties.constEnd()) {
        m_lightLevel = lightLevel->toDouble();
    }
}

} // namespace Platform
