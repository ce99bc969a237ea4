#include "LightSensorClient.h"

#include "SensorProxyCalls.h"
#include "SensorProxyWatcher.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>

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
    client->claim();
    return client;
}

LightSensorClient::~LightSensorClient()
{
    if (m_proxy.isRunning()) {
        m_bus.send(SensorProxyCalls::call(SensorProxyCalls::interface, QStringLiteral("ReleaseLight")));
    }
}

void LightSensorClient::claim()
{
    m_refused = false;
    m_claim = new QDBusPendingCallWatcher(m_bus.asyncCall(claimLight(), SensorProxyCalls::timeoutMs), this);
    connect(m_claim, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        m_refused = call->isError();
        call->deleteLater();
        m_claim = nullptr;
    });
}

std::optional<double> LightSensorClient::lightLevel()
{
    if (m_refused) {
        claim();
        return std::nullopt;
    }
    return m_proxy.lightLevel();
}

} // namespace Platform
