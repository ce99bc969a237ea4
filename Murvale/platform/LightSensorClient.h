#pragma once

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace Platform {

// The ambient light sensor of iio-sensor-proxy on the system bus, claimed while this object
// lives. The level is kept from the proxy's PropertiesChanged signals, so reading it never
// waits on the bus. A proxy that restarts is claimed again.
class LightSensorClient : public QObject
{
    Q_OBJECT

public:
    // Claims the light sensor with a few calls of bounded length; nullptr when the proxy is not
    // running, has no ambient light sensor or does not answer in time.
    static std::unique_ptr<LightSensorClient> create();
    ~LightSensorClient() override;

    // The latest level in lux; none while the proxy is gone or reports no ambient light.
    std::optional<double> lightLevel() const;

private Q_SLOTS:
    void propertiesChanged(const QString &interface, const QVariantMap &changed, const QStringList &invalidated);

private:
    LightSensorClient();

    void proxyOwnerChanged(const QString &newOwner);
    void apply(const QVariantMap &properties);

    QDBusConnection m_bus;
    QDBusServiceWatcher m_watcher;
    bool m_proxyRunning = true;
    bool m_hasAmbientLight = false;
    double m_lightLevel = 0.0;
};

} // namespace Platform
