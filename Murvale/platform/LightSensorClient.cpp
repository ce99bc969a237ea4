#include "LightSensorClient.h"

#include "SensorProxyCalls.h"
#include "SensorProxyWatcher.h"

#include <QDBusMessage>

namespace Platform {

namespace {

QDBusMessage claimLight()
{
    return SensorProxyCalls::call(SensorProxyCalls::interface, QStringLiteral("ClaimLight"));
}

} // namespace

LightSensorClient::LightSensorClient(SensorProxyWatcher &proxy)
    : m_proxy(proxy)
    , m_bus(proxy.bus())
{
    // A new proxy knows nothing of our claim; the watcher looks its properties up right after.
    connect(&m_proxy, &SensorProxyWatcher::proxyStarted, this, [this] {
        m_bus.send(claimLight());
    });
}

std::unique_ptr<LightSensorClient> LightSensorClient::create(SensorProxyWatcher &proxy)
{
    if (!proxy.hasAmbientLight()) {
        return nullptr;
    }
    std::unique_ptr<LightSensorClient> client(new LightSensorClient(proxy));
    // The level is the proxy's property, which the watcher follows; the claim makes the proxy
    // keep it current.
    if (client->m_bus.call(claimLight(), QDBus::Block, SensorProxyCalls::timeoutMs).type() != QDBusMessage::ReplyMessage) {
        return nullptr;
    }
    return client;
}

LightSensorClient::~LightSensorClient()
{
    if (m_proxy.isRunning()) {
        m_bus.send(SensorProxyCalls::call(SensorProxyCalls::interface, QStringLiteral("ReleaseLight")));
    }
}

std::optional<double> LightSensorClient::lightLevel() const
{
    return m_proxy.lightLevel();
}

} // namespace Platform
