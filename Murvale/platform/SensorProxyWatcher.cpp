#include "SensorProxyWatcher.h"

#include "SensorProxyCalls.h"

#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace Platform {

SensorProxyWatcher::SensorProxyWatcher()
    : m_bus(QDBusConnection::systemBus())
    , m_watcher(SensorProxyCalls::service, m_bus, QDBusServiceWatcher::WatchForOwnerChange)
{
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

bool SensorProxyWatcher::hasAmbientLight()
{
    // Only the first answer is worth waiting for: without it a sensor that is there would read
    // as missing until the next read. Later lookups follow a change the bus has told us about.
    if (!m_answered && m_lookup) {
        m_lookup->waitForFinished();
        // The wait may already have delivered the answer.
        if (m_lookup) {
            lookupFinished(m_lookup);
        }
    }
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
    m_hasAmbientLight = false;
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
    // A lookup that a newer one replaced, or one already taken by hasAmbientLight().
    if (call != m_lookup) {
        return;
    }
    const QDBusPendingReply<QVariantMap> reply = *call;
    dropLookup();
    m_answered = true;
    if (reply.isValid()) {
        m_proxyRunning = true;
        apply(reply.value());
    }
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
