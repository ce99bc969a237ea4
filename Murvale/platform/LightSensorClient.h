#pragma once

#include <QDBusConnection>
#include <QObject>

#include <memory>
#include <optional>

namespace Platform {

class SensorProxyWatcher;

// The ambient light sensor of iio-sensor-proxy, claimed while this object lives. The level comes
// from what the watcher keeps current, so reading it never waits on the bus. A proxy that
// restarts is claimed again.
class LightSensorClient : public QObject
{
    Q_OBJECT

public:
    // nullptr, without any bus call, while the watcher knows of no proxy that offers ambient
    // light; else claims the sensor with a call of bounded length, nullptr when it fails. The
    // watcher must outlive the client.
    static std::unique_ptr<LightSensorClient> create(SensorProxyWatcher &proxy);
    ~LightSensorClient() override;

    // The latest level in lux; none while the proxy is gone or reports no ambient light.
    std::optional<double> lightLevel() const;

private:
    explicit LightSensorClient(SensorProxyWatcher &proxy);

    SensorProxyWatcher &m_proxy;
    QDBusConnection m_bus;
};

} // namespace Platform
