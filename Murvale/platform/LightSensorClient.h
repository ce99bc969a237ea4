#pragma once

#include <QDBusConnection>
#include <QObject>

#include <memory>
#include <optional>

class QDBusPendingCallWatcher;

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
    // light; else a client whose claim is on its way. The watcher must outlive the client.
    static std::unique_ptr<LightSensorClient> create(SensorProxyWatcher &proxy);
    ~LightSensorClient() override;

    // The latest level in lux; none while the proxy is gone or reports no ambient light, or
    // after the proxy refused the claim (asked again at the next read).
    std::optional<double> lightLevel();

private:
    explicit LightSensorClient(SensorProxyWatcher &proxy);

    void claim();

    SensorProxyWatcher &m_proxy;
    QDBusConnection m_bus;
    // The claim under way, a child of this object; null once answered.
    QDBusPendingCallWatcher *m_claim = nullptr;
    bool m_refused = false;
};

} // namespace Platform
