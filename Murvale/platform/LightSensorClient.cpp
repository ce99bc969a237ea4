#include "LightSensorClient.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace Platform {

namespace {

const QString proxyService = QStringLiteral("net.hadess.SensorProxy");
const QString proxyPath = QStringLiteral("/net/hadess/SensorProxy");
const QString proxyInterface = QStringLiteral("net.hadess.SensorProxy");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

// The proxy answers in well under a millisecond; a proxy that hangs must not hang us.
constexpr int callTimeoutMs = 1000;

// Never start the proxy through bus activation: a machine without sensors has no use for it.
QDBusMessage proxyCall(const QString &interface, const QString &method, const QVariantList &arguments = {})
{
    QDBusMessage message = QDBusMessage::createMethodCall(proxyService, proxyPath, interface, method);
    message.setArguments(arguments);
    message.setAutoStartService(false);
    return message;
}

QDBusMessage getAll()
{
    return proxyCall(propertiesInterface, QStringLiteral("GetAll"), {proxyInterface});
}

QDBusMessage claimLight()
{
    return proxyCall(proxyInterface, QStringLiteral("ClaimLight"));
}

} // namespace

LightSensorClient::LightSensorClient()
    : m_bus(QDBusConnection::systemBus())
    , m_watcher(proxyService, m_bus, QDBusServiceWatcher::WatchForOwnerChange)
{
    connect(&m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, [this](const QString &, const QString &, const QString &newOwner) {
        proxyOwnerChanged(newOwner);
    });
    m_bus.connect(proxyService, proxyPath, propertiesInterface, QStringLiteral("PropertiesChanged"), this,
                  SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
}

std::unique_ptr<LightSensorClient> LightSensorClient::create()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        return nullptr;
    }
    const QDBusMessage offer = bus.call(getAll(), QDBus::Block, callTimeoutMs);
    if (offer.type() != QDBusMessage::ReplyMessage
        || !qdbus_cast<QVariantMap>(offer.arguments().value(0)).value(QStringLiteral("HasAmbientLight")).toBool()) {
        return nullptr;
    }
    // Listening before the claim, so no change after it is missed.
    std::unique_ptr<LightSensorClient> client(new LightSensorClient);
    if (bus.call(claimLight(), QDBus::Block, callTimeoutMs).type() != QDBusMessage::ReplyMessage) {
        return nullptr;
    }
    // The level as it stands once the sensor is ours.
    const QDBusMessage claimed = bus.call(getAll(), QDBus::Block, callTimeoutMs);
    if (claimed.type() != QDBusMessage::ReplyMessage) {
        return nullptr;
    }
    client->apply(qdbus_cast<QVariantMap>(claimed.arguments().value(0)));
    return client;
}

LightSensorClient::~LightSensorClient()
{
    if (m_proxyRunning) {
        m_bus.send(proxyCall(proxyInterface, QStringLiteral("ReleaseLight")));
    }
}

std::optional<double> LightSensorClient::lightLevel() const
{
    if (!m_proxyRunning || !m_hasAmbientLight) {
        return std::nullopt;
    }
    return m_lightLevel;
}

void LightSensorClient::propertiesChanged(const QString &interface, const QVariantMap &changed, const QStringList &)
{
    if (interface == proxyInterface) {
        apply(changed);
    }
}

void LightSensorClient::proxyOwnerChanged(const QString &newOwner)
{
    m_proxyRunning = !newOwner.isEmpty();
    m_hasAmbientLight = false;
    if (!m_proxyRunning) {
        return;
    }
    // A new proxy knows nothing of our claim. Until its properties arrive there is no level.
    m_bus.send(claimLight());
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(getAll(), callTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        const QDBusPendingReply<QVariantMap> reply = *call;
        if (reply.isValid()) {
            apply(reply.value());
        }
    });
}

void LightSensorClient::apply(const QVariantMap &properties)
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
