#include "MQTTService.h"

#include "AmbientLightSensorReader.h"
#include "Command.h"
#include "HomeAssistantDiscovery.h"
#include "JsonText.h"
#include "LuxText.h"
#include "Logging.h"
#include "MachineIdentity.h"
#include "MqttClient.h"
#include "Reconnection.h"

#include <spdlog/logger.h>

using Platform::MqttClient;
using Platform::MqttError;

namespace {

const char *qosName(int qos)
{
    switch (qos) {
    case 0:
        return "atMostOnce";
    case 1:
        return "atLeastOnce";
    default:
        return "exactlyOnce";
    }
}

// A newer connect() or disconnect() took over while this sequence awaited.
struct Superseded {
};

// The network or the broker's availability may change by itself; refused credentials, a refused
// client and an unusable configuration need the user.
bool isWorthRetrying(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const MqttError &error) {
        const auto code = error.connackReturnCode();
        return !code || *code == 3;
    } catch (...) {
        return false;
    }
}

MQTTService::Error statusErrorFor(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const MqttError &error) {
        return error.connackReturnCode() == 5 ? MQTTService::Error::notAuthorized : MQTTService::Error::generic;
    } catch (...) {
        return MQTTService::Error::generic;
    }
}

// The publishing tasks hold the service weakly and the client of their connection strongly, and
// drop what the publish throws: it has been logged.
QCoro::Task<> publishAmbientLight(QPointer<MQTTService> service, double lux, std::shared_ptr<MqttClient> client)
{
    try {
        if (service) {
            co_await service->publish(QStringLiteral("ambient-light"), luxText(lux), 1, std::move(client));
        }
    } catch (const std::exception &) {
    }
}

QCoro::Task<> publishAppearance(QPointer<MQTTService> service, Platform::Appearance appearance, std::shared_ptr<MqttClient> client)
{
    try {
        if (service) {
            co_await service->publishSystemAppearance(appearance, std::move(client));
        }
    } catch (const std::exception &) {
    }
}

} // namespace

MQTTService::MQTTService(const Config &config, QObject *parent)
    : MQTTService(config, QStringLiteral("/etc/machine-id"), parent)
{
}

MQTTService::MQTTService(const Config &config, const QString &machineIdPath, QObject *parent)
    : QObject(parent)
    , m_currentConfig(config)
    , m_machineIdPath(machineIdPath)
    , m_logger(Platform::Logging::namedLogger("MQTTService"))
    , m_reconnection(std::make_unique<Reconnection>(m_logger))
{
    QObject::connect(m_reconnection.get(), &Reconnection::attemptDue, this, &MQTTService::reconnect);
}

MQTTService::~MQTTService()
{
    // Ends the connection's listener and its streams, which would otherwise keep the client alive.
    if (m_client) {
        m_client->shutdown();
    }
}

std::shared_ptr<MqttClient> MQTTService::makeClient(const Config &config) const
{
    if (config.port < 1 || config.port > 65535) {
        throw std::invalid_argument("port " + std::to_string(config.port) + " is outside 1 to 65535");
    }
    MqttClient::Options options;
    options.host = config.host;
    options.port = quint16(config.port);
    options.clientId = clientIdentifier(m_machineIdPath);
    options.username = config.username;
    options.password = config.password;
    // A crash, a power cut or a lost network show as unavailable too.
    options.will = MqttClient::Options::Will{fullTopic(availabilityTopicName), "OFF", 1, false};
    return std::make_shared<MqttClient>(options);
}

QCoro::Task<> MQTTService::connect(Config config)
{
    m_reconnection->cancel();
    co_await runConnectSequence(std::move(config), ++m_generation);
}

QCoro::Task<> MQTTService::reconnect()
{
    if (m_reconnectConfig) {
        co_await runConnectSequence(*m_reconnectConfig, m_generation);
    }
}

QCoro::Task<> MQTTService::runConnectSequence(Config config, quint64 generation)
{
    m_logger->info("connect\n{}\n---", config.description());
    // A sequence outlives its service only when the service is destroyed while it awaits.
    const QPointer<MQTTService> self(this);
    const auto ensureCurrent = [this, self, generation] {
        if (!self || generation != m_generation) {
            throw Superseded();
        }
    };
    ++m_connectsInProgress;
    std::shared_ptr<MqttClient> client;
    std::exception_ptr failure;
    bool superseded = false;
    try {
        client = makeClient(config);
        QObject::connect(client.get(), &MqttClient::connectionLost, this, [this, lost = client.get()](const QString &cause) {
            handleConnectionLost(lost, cause);
        });
        setStatus(Status::connecting());
        co_await client->connect();
        ensureCurrent();
        co_await publishDiscoveryMessage(client);
        ensureCurrent();
        listenForMQTTCommands(client);
        co_await publish(availabilityTopicName.toString(), QStringLiteral("ON"), 1, client);
        ensureCurrent();
        setStatus(Status::connected(config));
        co_await publish(QStringLiteral("sleep-state"), QStringLiteral("awake"), 1, client);
        ensureCurrent();
    } catch (const Superseded &) {
        superseded = true;
    } catch (const std::exception &error) {
        failure = std::current_exception();
        if (self) {
            m_logger->error("Failed to connect: {}", error.what());
        }
    }
    const bool current = self && !superseded && generation == m_generation;
    if ((!current || failure) && client) {
        client->shutdown();
    }
    if (!self) {
        co_return; // nothing of the service may be touched
    }
    --m_connectsInProgress;
    if (!current) {
        co_return;
    }
    if (failure) {
        setStatus(Status::error(statusErrorFor(failure)));
        // A client that was never made had an unusable configuration.
        if (client && isWorthRetrying(failure)) {
            m_reconnectConfig = config;
            m_reconnection->schedule();
        } else {
            m_reconnectConfig.reset();
        }
        co_return;
    }
    m_reconnectConfig = config;
    m_reconnection->connectionMade();
    startAmbientLightSensor(client);
    observeSystemAppearance(client);
    setClient(std::move(client));
}

QCoro::Task<> MQTTService::disconnect()
{
    const bool stoppedTrying = m_reconnection->isPending() || m_connectsInProgress > 0;
    m_reconnection->cancel();
    m_reconnectConfig.reset();
    ++m_generation;
    const std::shared_ptr<MqttClient> client = m_client;
    if (!client) {
        // Nothing is connected and nothing will be: say so rather than keep an old error.
        if (stoppedTrying) {
            setStatus(Status::notConnected());
        }
        co_return;
    }
    m_logger->info("disconnect");
    stopStatePublishing();
    try {
        co_await publish(availabilityTopicName.toString(), QStringLiteral("OFF"), 1, client);
        co_await client->disconnect();
        client->shutdown();
    } catch (const std::exception &error) {
        m_logger->error("Failed to disconnect: {}", error.what());
        setStatus(Status::error(Error::generic));
        co_return;
    }
    if (m_client == client) {
        setClient(nullptr);
    }
    setStatus(Status::notConnected());
}

QCoro::Task<> MQTTService::publish(QString to, QString payload, int qos, std::shared_ptr<MqttClient> client)
{
    m_logger->info("  publish {} : {}\n  {}", to, qosName(qos), payload);
    try {
        co_await client->publish(fullTopic(to), payload.toUtf8(), qos, false);
    } catch (const std::exception &error) {
        m_logger->error("publish {} failed {}", to, error.what());
        throw;
    }
}

QCoro::Task<> MQTTService::publishDiscoveryMessage(std::shared_ptr<MqttClient> client)
{
    const OrderedJsonObject discovery = discoveryObject();
    m_logger->info("  publish homeassistant/device/{}/config\")\n  {}", machineIdentifier(), discovery.debugDescription());
    try {
        co_await client->publish(discoveryTopic(), discovery.serialized(), 1, false);
    } catch (const std::exception &error) {
        m_logger->error("Failed to publish device config: {}", error.what());
    }
}

QCoro::Task<> MQTTService::publishDiscoveryMessage()
{
    const std::shared_ptr<MqttClient> client = m_client;
    if (!client) {
        m_logger->error("Attempt to publish discovery message with no client configured");
        co_return;
    }
    co_await publishDiscoveryMessage(client);
}

QCoro::Task<> MQTTService::announceAgain()
{
    const std::shared_ptr<MqttClient> client = m_client;
    if (!client) {
        m_logger->error("Attempt to publish discovery message with no client configured");
        co_return;
    }
    co_await publishDiscoveryMessage(client);
    co_await publish(availabilityTopicName.toString(), QStringLiteral("ON"), 1, client);
}

void MQTTService::startAmbientLightSensor(std::shared_ptr<MqttClient> client)
{
    auto reader = std::make_unique<AmbientLightSensorReader>(AmbientLightSensorReader::UpdateFrequency::slow, std::make_unique<HVTAmbientLightSensor>());
    reader->activate();
    const auto publishValue = [service = QPointer<MQTTService>(this), client](double lux) { publishAmbientLight(service, lux, client); };
    // The value of now, then every change; the connection ends with the reader.
    publishValue(reader->ambientLightValue());
    QObject::connect(reader.get(), &AmbientLightSensorReader::ambientLightValueChanged, this, publishValue);
    QMetaObject::invokeMethod(
        reader.get(), [reader = reader.get(), publishValue] { publishValue(reader->ambientLightValue()); }, Qt::QueuedConnection);
    setAmbientLightSensor(std::move(reader));
}

QCoro::Task<> MQTTService::publishSystemAppearance(Platform::Appearance appearance, std::shared_ptr<MqttClient> client)
{
    const QString word = appearance == Platform::Appearance::dark ? QStringLiteral("dark") : QStringLiteral("light");
    co_await publish(QStringLiteral("system-appearance"), word, 1, std::move(client));
}

QCoro::Task<> MQTTService::publishSystemSleepState(QString state)
{
    const std::shared_ptr<MqttClient> client = m_client;
    if (!client) {
        m_logger->error("Attempt to publish system sleep state with no client");
        co_return;
    }
    co_await publish(QStringLiteral("sleep-state"), state, 1, client);
}

void MQTTService::observeSystemAppearance(std::shared_ptr<MqttClient> client)
{
    auto observer = std::make_unique<Platform::AppearanceObserver>();
    QObject::connect(observer.get(), &Platform::AppearanceObserver::appearanceChanged, this,
                     [service = QPointer<MQTTService>(this), client](Platform::Appearance appearance) { publishAppearance(service, appearance, client); });
    QObject::connect(observer.get(), &Platform::AppearanceObserver::unobservable, this, [this](const QString &reason) {
        m_logger->error("The system appearance cannot be observed and is not published: {}", reason);
    });
    observer->start();
    setSystemAppearanceObserver(std::move(observer));
}

void MQTTService::stopStatePublishing()
{
    setSystemAppearanceObserver(nullptr);
    if (m_ambientLightSensor) {
        m_ambientLightSensor->invalidate();
    }
    setAmbientLightSensor(nullptr);
}

void MQTTService::setAmbientLightSensor(std::unique_ptr<AmbientLightSensorReader> reader)
{
    m_ambientLightSensor = std::move(reader);
    Q_EMIT ambientLightSensorChanged();
}

void MQTTService::setSystemAppearanceObserver(std::unique_ptr<Platform::AppearanceObserver> observer)
{
    m_systemAppearanceObserver = std::move(observer);
    Q_EMIT systemAppearanceObserverChanged();
}

void MQTTService::listenForMQTTCommands(std::shared_ptr<MqttClient> client)
{
    listen(this, std::move(client));
}

QCoro::Task<> MQTTService::listen(QPointer<MQTTService> service, std::shared_ptr<MqttClient> client)
{
    const QHash<QString, Command> &table = commandTable();
    const std::shared_ptr<spdlog::logger> logger = service->m_logger;
    QList<MqttClient::Subscription> subscriptions;
    QStringList quotedTopics;
    for (const Command &command : table) {
        const QString topic = fullTopic(command.topicName);
        subscriptions.append({topic, command.qos});
        quotedTopics.append(u'"' + topic + u'"');
    }
    logger->info("listenening for [{}]", quotedTopics.join(QStringLiteral(", ")));
    // Before the SUBSCRIBE: the broker may send messages right after its SUBACK.
    const std::shared_ptr<Platform::MqttMessageStream> stream = client->messages();
    try {
        co_await client->subscribe(subscriptions);
    } catch (const std::exception &) {
        co_return; // the connection is gone; its end is handled where it is noticed
    }
    for (;;) {
        std::optional<Platform::MqttMessage> message;
        try {
            message = co_await stream->next();
        } catch (const std::exception &error) {
            logger->error("PUBLISH event error: {}", error.what());
            continue;
        }
        if (!message || !service) {
            co_return;
        }
        const auto found = table.constFind(message->topic);
        if (found == table.cend()) {
            // Skipped rather than ending the listener, so later commands are still answered.
            logger->error("PUBLISH event received for unsupported topic: {}", message->topic);
            continue;
        }
        if (message->retained && found->topicName != Command::TopicName::homeAssistantStatus) {
            logger->info("not carrying out the retained command on {}: it was left on the broker and would run again at every connect",
                         message->topic);
            continue;
        }
        co_await found->perform(*service);
    }
}

void MQTTService::setStatus(const Status &status)
{
    m_status = status;
    Q_EMIT statusChanged();
}

void MQTTService::setClient(std::shared_ptr<MqttClient> client)
{
    // A client that a later connect replaces is shut down rather than leaked.
    if (m_client && m_client != client) {
        m_client->shutdown();
    }
    m_client = std::move(client);
    Q_EMIT clientChanged();
}

void MQTTService::handleConnectionLost(MqttClient *lostClient, const QString &cause)
{
    m_logger->error("Connection lost: {}", cause);
    if (lostClient != m_client.get()) {
        return; // a client still connecting fails its own sequence
    }
    if (m_reconnection->connectionLost()) {
        m_logger->error("the broker closed the connection soon after it was made; another client may be using the same identifier ({})",
                        clientIdentifier(m_machineIdPath));
    }
    stopStatePublishing();
    setClient(nullptr);
    // A connect under way reports its own outcome.
    if (m_connectsInProgress == 0) {
        setStatus(Status::error(Error::generic));
        if (m_reconnectConfig) {
            m_reconnection->schedule();
        }
    }
}
