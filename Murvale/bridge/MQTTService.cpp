#include "MQTTService.h"

#include "AmbientLightSensorReader.h"
#include "AppearanceObserver.h"
#include "BrokerConnection.h"
#include "Command.h"
#include "HomeAssistantDiscovery.h"
#include "JsonText.h"
#include "LogBudget.h"
#include "LuxText.h"
#include "Logging.h"
#include "MachineIdentity.h"
#include "MqttClient.h"
#include "Reconnection.h"
#include "SensorProxyWatcher.h"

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

// A client that its owner shut down refuses what comes after: nothing the user needs to see.
spdlog::level::level_enum failureLevel(const std::exception &error)
{
    const auto *mqttError = dynamic_cast<const MqttError *>(&error);
    return mqttError && mqttError->isShutDown() ? spdlog::level::debug : spdlog::level::err;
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

// The publishing tasks of a connection return at once when it has gone, and drop what the
// publish throws: it has been logged.
QCoro::Task<> publishAmbientLight(MQTTService *service, std::weak_ptr<const void> connection, MqttClient *client, double lux)
{
    if (connection.expired()) {
        co_return;
    }
    try {
        co_await service->publish(QStringLiteral("ambient-light"), luxText(lux), 1, *client);
    } catch (const std::exception &) {
    }
}

QCoro::Task<> publishAppearance(MQTTService *service, std::weak_ptr<const void> connection, MqttClient *client, Platform::Appearance appearance)
{
    if (connection.expired()) {
        co_return;
    }
    try {
        co_await service->publishSystemAppearance(appearance, *client);
    } catch (const std::exception &) {
    }
}

} // namespace

MQTTService::MQTTService(const Config &config, QObject *parent)
    : MQTTService(config, Environment(), parent)
{
}

MQTTService::MQTTService(const Config &config, const Environment &environment, QObject *parent)
    : QObject(parent)
    , m_currentConfig(config)
    , m_environment(environment)
    , m_logger(Platform::Logging::namedLogger("MQTTService"))
    , m_publishLog(std::make_shared<LogBudget>(m_logger, "entries about publishes", 100))
    , m_commandFailureLog(std::make_shared<LogBudget>(m_logger, "failed commands", 20))
    , m_reconnection(std::make_unique<Reconnection>(m_logger, environment.stableConnection))
    , m_sensorProxy(Platform::SensorProxyWatcher::shared())
{
    QObject::connect(m_reconnection.get(), &Reconnection::attemptDue, this, &MQTTService::reconnect);
    QObject::connect(m_reconnection.get(), &Reconnection::nextAttemptChanged, this, &MQTTService::nextAttemptTimeChanged);
    QObject::connect(m_reconnection.get(), &Reconnection::wokeUp, this, [this] {
        // A connection that is closing has said its last word.
        if (m_connection && !m_attempt && !m_connection->isClosing()) {
            proveConnection();
        }
    });
}

MQTTService::~MQTTService()
{
    // Everything that resumes from here on finds the service gone. A connection still up says
    // "OFF" as it ends, since its DISCONNECT makes the broker drop the will.
    m_lifetime.reset();
    m_attempt.reset();
    m_connection.reset();
    m_retired.clear();
}

Platform::MqttClient *MQTTService::client() const
{
    return m_connection ? &m_connection->client() : nullptr;
}

QDateTime MQTTService::nextAttemptTime() const
{
    return m_reconnection->nextAttempt();
}

AmbientLightSensorReader *MQTTService::ambientLightSensor() const
{
    return m_connection ? m_connection->ambientLightSensor() : nullptr;
}

Platform::AppearanceObserver *MQTTService::systemAppearanceObserver() const
{
    return m_connection ? m_connection->systemAppearanceObserver() : nullptr;
}

std::unique_ptr<MqttClient> MQTTService::makeClient(const Config &config) const
{
    if (config.port < 1 || config.port > 65535) {
        throw std::invalid_argument("port " + std::to_string(config.port) + " is outside 1 to 65535");
    }
    MqttClient::Options options;
    options.host = config.host;
    options.port = quint16(config.port);
    options.clientId = clientIdentifier(m_environment.machineIdPath);
    options.username = config.username;
    options.password = config.password;
    options.connectTimeout = m_environment.connectTimeout;
    // A crash, a power cut or a lost network show as unavailable too.
    options.will = MqttClient::Options::Will{fullTopic(availabilityTopicName), "OFF", 1, false};
    return std::make_unique<MqttClient>(options);
}

QCoro::Task<> MQTTService::connect(Config config)
{
    m_reconnection->cancel();
    ++m_generation;
    co_await runConnectSequence(std::move(config));
}

QCoro::Task<> MQTTService::reconnect()
{
    if (m_reconnectConfig) {
        co_await runConnectSequence(*m_reconnectConfig);
    }
}

QCoro::Task<> MQTTService::runConnectSequence(Config config)
{
    const std::shared_ptr<spdlog::logger> logger = m_logger;
    logger->info("connect\n{}\n---", config.description());
    std::unique_ptr<BrokerConnection> created;
    try {
        created = std::make_unique<BrokerConnection>(makeClient(config));
    } catch (const std::exception &error) {
        // No client can be made from this configuration: nothing to try again.
        logger->error("Failed to connect: {}", error.what());
        retire(std::move(m_attempt));
        m_reconnectConfig.reset();
        setStatus(Status::error(Error::generic));
        co_return;
    }
    BrokerConnection *const connection = created.get();
    const std::weak_ptr<const void> alive = connection->lifetime();
    // Ends an attempt that this one supersedes.
    retire(std::exchange(m_attempt, std::move(created)));
    QObject::connect(connection, &BrokerConnection::lost, this, [this, connection](const QString &cause) {
        m_logger->error("Connection lost: {}", cause);
        // A connection that is closing ends by itself.
        if (connection == m_connection.get() && !connection->isClosing()) {
            loseConnection(connection, false);
        }
        // An attempt fails its own sequence, at its next step or at its end.
    });
    setStatus(Status::connecting());
    // A newer connect or a disconnect closes the attempt; its owner, the service, lives while it does.
    const auto current = [&alive] { return !alive.expired(); };
    MqttClient &client = connection->client();
    std::exception_ptr failure;
    try {
        co_await client.connect();
        if (!current()) {
            co_return;
        }
        co_await publishDiscoveryMessage(client);
        if (!current()) {
            co_return;
        }
        listenForMQTTCommands(client);
        connection->setFarewell(fullTopic(availabilityTopicName), "OFF");
        co_await publish(availabilityTopicName.toString(), QStringLiteral("ON"), 1, client);
        if (!current()) {
            co_return;
        }
        setStatus(Status::connected(config));
        co_await publish(QStringLiteral("sleep-state"), QStringLiteral("awake"), 1, client);
        if (!current()) {
            co_return;
        }
        // Lost after its last acknowledgement: nothing would notice it later.
        if (connection->isLost()) {
            throw MqttError("connection lost right after it was made");
        }
    } catch (const std::exception &error) {
        // Also a superseded attempt says how it ended, though it changes nothing more.
        logger->log(failureLevel(error), "Failed to connect: {}", error.what());
        if (!current()) {
            co_return;
        }
        failure = std::current_exception();
    }
    if (failure) {
        retire(std::move(m_attempt));
        setStatus(Status::error(statusErrorFor(failure)));
        if (isWorthRetrying(failure)) {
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
    observeSystemAppearance(*connection);
    setConnection(std::move(m_attempt));
}

QCoro::Task<> MQTTService::proveConnection()
{
    BrokerConnection *const connection = m_connection.get();
    const std::weak_ptr<const void> alive = connection->lifetime();
    // A connection that died during the sleep would be noticed only by the keep-alive, minutes
    // later; "ON" again is also true, and the broker may have sent the will meanwhile.
    bool unanswered = false;
    try {
        unanswered = co_await connection->awaitWithin(publish(availabilityTopicName.toString(), QStringLiteral("ON"), 1, connection->client()),
                                                      std::chrono::seconds(5));
    } catch (const std::exception &) {
        // A lost connection is handled where the loss is noticed.
    }
    // Also gone once it began to close: a disconnect or a newer connection has taken it over.
    if (alive.expired()) {
        co_return;
    }
    if (unanswered) {
        m_logger->error("Connection lost: no answer within 5 s after waking");
        loseConnection(connection, true);
    }
}

QCoro::Task<> MQTTService::disconnect()
{
    const bool stoppedTrying = m_reconnection->isPending() || m_attempt;
    m_reconnection->cancel();
    m_reconnectConfig.reset();
    const quint64 generation = ++m_generation;
    // A connect under way ends here; once it has said "ON", it says "OFF" before it goes.
    retire(std::move(m_attempt));
    if (!m_connection && stoppedTrying) {
        // Nothing is connected and nothing will be: say so rather than keep an old error.
        setStatus(Status::notConnected());
    }
    const bool endsConnection = m_connection != nullptr;
    if (m_connection && !m_connection->isClosing()) {
        m_logger->info("disconnect");
        stopStatePublishing(*m_connection);
        if (m_connection->hasFarewellToSay()) {
            m_logger->info("  publish {} : {}\n  {}", availabilityTopicName.toString(), qosName(1), "OFF");
        }
        dropOnceClosed(m_connection.get());
    }
    // Every connection still closing, so that a quit ends only after all have said "OFF".
    std::vector<QCoro::Task<BrokerConnection::Closing>> closings;
    if (m_connection) {
        closings.push_back(m_connection->close());
    }
    for (const auto &retired : m_retired) {
        closings.push_back(retired->close());
    }
    const std::weak_ptr<const void> service = m_lifetime;
    for (QCoro::Task<BrokerConnection::Closing> &closing : closings) {
        co_await std::move(closing);
    }
    if (service.expired()) {
        co_return;
    }
    // Not connected, however the connection ended; unless a newer connect() or disconnect()
    // has taken over the status.
    if (endsConnection && generation == m_generation) {
        setStatus(Status::notConnected());
    }
}

QCoro::Task<> MQTTService::publish(QString to, QString payload, int qos, MqttClient &client)
{
    // Only what the frame owns after the co_await: the service may be gone by then.
    const std::shared_ptr<spdlog::logger> logger = m_logger;
    const std::shared_ptr<LogBudget> budget = m_publishLog;
    if (budget->admit()) {
        logger->info("  publish {} : {}\n  {}", to, qosName(qos), payload);
    }
    try {
        co_await client.publish(fullTopic(to), payload.toUtf8(), qos, false);
    } catch (const std::exception &error) {
        if (budget->admit()) {
            logger->log(failureLevel(error), "publish {} failed {}", to, error.what());
        }
        throw;
    }
}

QCoro::Task<> MQTTService::publishDiscoveryMessage(MqttClient &client)
{
    const std::shared_ptr<spdlog::logger> logger = m_logger;
    const std::shared_ptr<LogBudget> budget = m_publishLog;
    const OrderedJsonObject discovery = discoveryObject();
    if (budget->admit()) {
        logger->info("  publish homeassistant/device/{}/config\")\n  {}", machineIdentifier(), discovery.debugDescription());
    }
    try {
        co_await client.publish(discoveryTopic(), discovery.serialized(), 1, false);
    } catch (const std::exception &error) {
        if (budget->admit()) {
            logger->log(failureLevel(error), "Failed to publish device config: {}", error.what());
        }
    }
}

QCoro::Task<> MQTTService::publishDiscoveryMessage()
{
    if (!m_connection) {
        m_logger->error("Attempt to publish discovery message with no client configured");
        co_return;
    }
    if (m_connection->isClosing()) {
        co_return;
    }
    co_await publishDiscoveryMessage(m_connection->client());
}

QCoro::Task<> MQTTService::announceAgain()
{
    if (!m_connection) {
        // The connect under way says "ON" after its subscription, which answers this.
        if (m_attempt) {
            co_return;
        }
        m_logger->error("Attempt to publish discovery message with no client configured");
        co_return;
    }
    // A connection that is disconnecting answers nothing: its "OFF" is its last word.
    if (m_connection->isClosing()) {
        co_return;
    }
    BrokerConnection *const connection = m_connection.get();
    const std::weak_ptr<const void> alive = connection->lifetime();
    // Home Assistant needs one discovery and one "ON" after its start: a flood of "online"
    // makes one answer under way and at most one after it, for the last of them.
    if (m_statusAnswer && m_statusAnswer->connection == connection && !m_statusAnswer->alive.expired()) {
        m_statusAnswer->again = true;
        co_return;
    }
    const auto answer = std::make_shared<StatusAnswer>(StatusAnswer{connection, alive, false});
    m_statusAnswer = answer;
    const std::weak_ptr<const void> service = m_lifetime;
    MqttClient &client = connection->client();
    // While the connection lives, so do its client and the service that owns it.
    try {
        do {
            answer->again = false;
            co_await publishDiscoveryMessage(client);
            if (alive.expired()) {
                break;
            }
            co_await publish(availabilityTopicName.toString(), QStringLiteral("ON"), 1, client);
        } while (!alive.expired() && answer->again);
    } catch (const std::exception &) {
        // Logged by the publish; the connection's end is handled where it is noticed.
    }
    if (!service.expired() && m_statusAnswer == answer) {
        m_statusAnswer.reset();
    }
}

void MQTTService::startAmbientLightSensor(MqttClient &client)
{
    BrokerConnection *const connection = connectionOf(client);
    auto reader = std::make_unique<AmbientLightSensorReader>(AmbientLightSensorReader::UpdateFrequency::slow, std::make_unique<HVTAmbientLightSensor>());
    reader->activate();
    const auto publishValue = [this, alive = connection->lifetime(), client = &client](double lux) { publishAmbientLight(this, alive, client, lux); };
    // The value of now, then every change; the connection ends with the reader.
    publishValue(reader->ambientLightValue());
    QObject::connect(reader.get(), &AmbientLightSensorReader::ambientLightValueChanged, reader.get(), publishValue);
    QMetaObject::invokeMethod(
        reader.get(), [reader = reader.get(), publishValue] { publishValue(reader->ambientLightValue()); }, Qt::QueuedConnection);
    connection->setAmbientLightSensor(std::move(reader));
    Q_EMIT ambientLightSensorChanged();
}

QCoro::Task<> MQTTService::publishSystemAppearance(Platform::Appearance appearance, MqttClient &client)
{
    const QString word = appearance == Platform::Appearance::dark ? QStringLiteral("dark") : QStringLiteral("light");
    co_await publish(QStringLiteral("system-appearance"), word, 1, client);
}

QCoro::Task<> MQTTService::publishSystemSleepState(QString state)
{
    if (!m_connection) {
        m_logger->error("Attempt to publish system sleep state with no client");
        co_return;
    }
    if (m_connection->isClosing()) {
        m_logger->info("not publishing the sleep state \"{}\" while disconnecting", state);
        co_return;
    }
    co_await publish(QStringLiteral("sleep-state"), state, 1, m_connection->client());
}

void MQTTService::observeSystemAppearance(BrokerConnection &connection)
{
    auto observer = std::make_unique<Platform::AppearanceObserver>();
    QObject::connect(observer.get(), &Platform::AppearanceObserver::appearanceChanged, observer.get(),
                     [this, alive = connection.lifetime(), client = &connection.client()](Platform::Appearance appearance) {
                         publishAppearance(this, alive, client, appearance);
                     });
    QObject::connect(observer.get(), &Platform::AppearanceObserver::unobservable, observer.get(), [logger = m_logger](const QString &reason) {
        logger->error("The system appearance cannot be observed and is not published: {}", reason);
    });
    observer->start();
    connection.setSystemAppearanceObserver(std::move(observer));
    Q_EMIT systemAppearanceObserverChanged();
}

void MQTTService::stopStatePublishing(BrokerConnection &connection)
{
    connection.stopStatePublishing();
    Q_EMIT systemAppearanceObserverChanged();
    Q_EMIT ambientLightSensorChanged();
}

void MQTTService::listenForMQTTCommands(MqttClient &client)
{
    listen(connectionOf(client));
}

QCoro::Task<> MQTTService::listen(BrokerConnection *connection)
{
    const std::weak_ptr<const void> alive = connection->lifetime();
    const std::shared_ptr<spdlog::logger> logger = m_logger;
    MqttClient &client = connection->client();
    const QHash<QString, Command> &table = commandTable();
    QList<MqttClient::Subscription> subscriptions;
    QStringList quotedTopics;
    for (const Command &command : table) {
        const QString topic = fullTopic(command.topicName);
        subscriptions.append({topic, command.qos});
        quotedTopics.append(u'"' + topic + u'"');
    }
    logger->info("listenening for [{}]", quotedTopics.join(QStringLiteral(", ")));
    // Never silently: the client drops what comes faster than it is carried out.
    QObject::connect(&client, &MqttClient::messagesDropped, connection, [logger](const QString &topic, qint64 count) {
        logger->warn("dropped {} {} on {}: they came faster than they could be carried out", count, count == 1 ? "message" : "messages", topic);
    });
    // Before the SUBSCRIBE: the broker may send messages right after its SUBACK.
    const std::shared_ptr<Platform::MqttMessageStream> stream = client.messages();
    try {
        co_await client.subscribe(subscriptions);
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
        // The service owns the connection: while the connection lives, so does the service.
        if (!message || alive.expired()) {
            co_return;
        }
        const auto found = table.constFind(message->topic);
        if (found == table.cend()) {
            // Skipped rather than ending the listener, so later commands are still answered.
            logger->error("PUBLISH event received for unsupported topic: {}", message->topic);
            continue;
        }
        if (message->retained) {
            // A retained status comes with this connect's subscription: the connect's "ON"
            // answers it.
            if (found->topicName != Command::TopicName::homeAssistantStatus) {
                logger->info("not carrying out the retained command on {}: it was left on the broker and would run again at every connect",
                             message->topic);
            }
            continue;
        }
        co_await found->perform(*this);
        if (alive.expired()) {
            co_return;
        }
    }
}

void MQTTService::logCommandFailure(const char *failure, const char *error)
{
    if (m_commandFailureLog->admit()) {
        m_logger->error("{}: {}", failure, error);
    }
}

void MQTTService::setStatus(const Status &status)
{
    m_status = status;
    Q_EMIT statusChanged();
}

void MQTTService::setConnection(std::unique_ptr<BrokerConnection> connection)
{
    // The one it replaces ends here, its client shut down rather than leaked.
    retire(std::exchange(m_connection, std::move(connection)));
    Q_EMIT clientChanged();
    Q_EMIT ambientLightSensorChanged();
    Q_EMIT systemAppearanceObserverChanged();
}

void MQTTService::retire(std::unique_ptr<BrokerConnection> connection)
{
    if (!connection) {
        return;
    }
    BrokerConnection *const retired = connection.get();
    m_retired.push_back(std::move(connection));
    // A stored connection that a disconnect began to close is dropped where that began.
    if (!retired->isClosing()) {
        dropOnceClosed(retired);
    }
}

QCoro::Task<> MQTTService::dropOnceClosed(BrokerConnection *connection)
{
    const std::weak_ptr<const void> service = m_lifetime;
    const BrokerConnection::Closing closing = co_await connection->close();
    if (service.expired()) {
        co_return;
    }
    switch (closing.ending) {
    case BrokerConnection::Ending::failed:
        // Disconnected all the same: the failure is for the log only.
        m_logger->error("Failed to disconnect: {}", closing.failure);
        break;
    case BrokerConnection::Ending::lastWordUnacknowledged:
        m_logger->warn("Disconnected without an acknowledgement of \"OFF\" within 2 s: the broker passes the \"OFF\" on once it answers, "
                       "and its will says \"OFF\" should the connection be gone");
        break;
    case BrokerConnection::Ending::disconnectUnfinished:
        m_logger->warn("The disconnect did not end within 1 s; the connection was dropped all the same");
        break;
    case BrokerConnection::Ending::quiet:
    case BrokerConnection::Ending::saidLastWord:
        break;
    }
    std::unique_ptr<BrokerConnection> closed;
    if (connection == m_connection.get()) {
        closed = std::move(m_connection);
        Q_EMIT clientChanged();
        Q_EMIT ambientLightSensorChanged();
        Q_EMIT systemAppearanceObserverChanged();
    } else {
        const auto found = std::find_if(m_retired.begin(), m_retired.end(), [connection](const auto &retired) { return retired.get() == connection; });
        closed = std::move(*found);
        m_retired.erase(found);
    }
    // Later, since this runs inside a call of its client; with the service at the latest.
    closed->setParent(this);
    closed.release()->deleteLater();
}

BrokerConnection *MQTTService::connectionOf(const MqttClient &client) const
{
    for (BrokerConnection *connection : {m_attempt.get(), m_connection.get()}) {
        if (connection && &connection->client() == &client) {
            return connection;
        }
    }
    throw std::logic_error("a client of no connection of this service");
}

void MQTTService::loseConnection(BrokerConnection *connection, bool retryAtOnce)
{
    if (m_reconnection->connectionLost()) {
        m_logger->error("the broker closed the connection soon after it was made; another client may be using the same identifier ({})",
                        clientIdentifier(m_environment.machineIdPath));
    }
    stopStatePublishing(*connection);
    setConnection(nullptr);
    // A connect under way reports its own outcome.
    if (m_attempt) {
        return;
    }
    setStatus(Status::error(Error::generic));
    if (m_reconnectConfig) {
        if (retryAtOnce) {
            m_reconnection->attemptNow();
        } else {
            m_reconnection->schedule();
        }
    }
}
