#pragma once

#include "Appearance.h"
#include "HomeAssistantStatus.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>

#include "Coroutines.h"

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace spdlog {
class logger;
}
namespace Platform {
class AppearanceObserver;
class MqttClient;
class SensorProxyWatcher;
}
class AmbientLightSensorReader;
class BrokerConnection;
class LogBudget;
class Reconnection;

// Owns the broker connection: connects with a configuration, announces the computer to
// Home Assistant, publishes its state and disconnects. Lives on the main thread.
class MQTTService : public QObject
{
    Q_OBJECT
    Q_MOC_INCLUDE("MqttClient.h")
    Q_MOC_INCLUDE("AmbientLightSensorReader.h")
    Q_MOC_INCLUDE("AppearanceObserver.h")
    Q_PROPERTY(Platform::MqttClient *client READ client NOTIFY clientChanged)
    Q_PROPERTY(MQTTService::Config currentConfig READ currentConfig CONSTANT)
    Q_PROPERTY(MQTTService::Status status READ status NOTIFY statusChanged)
    Q_PROPERTY(QDateTime nextAttemptTime READ nextAttemptTime NOTIFY nextAttemptTimeChanged)
    Q_PROPERTY(HomeAssistantStatus homeAssistantStatus READ homeAssistantStatus CONSTANT)
    Q_PROPERTY(AmbientLightSensorReader *ambientLightSensor READ ambientLightSensor NOTIFY ambientLightSensorChanged)
    Q_PROPERTY(Platform::AppearanceObserver *systemAppearanceObserver READ systemAppearanceObserver NOTIFY systemAppearanceObserverChanged)

public:
    // The broker settings record; the type checks nothing, the settings form validates.
    struct Config {
        QString host;
        qint64 port = 1883;
        QString username;
        QString password;

        // Six lines; the password is masked so that neither it nor its length shows.
        QString description() const;
        // Compact JSON with the four members, "/" written as "\/".
        QByteArray toJson() const;
        // Throws std::invalid_argument unless the bytes are one object with all four members
        // of the right JSON types; other members are ignored. The message says what is wrong
        // and where, never a value from the text, so that it may be logged.
        static Config fromJson(const QByteArray &json);

        friend bool operator==(const Config &, const Config &);
    };

    enum class Error {
        generic,
        notAuthorized,
    };

    class Status
    {
    public:
        enum class Case {
            error,
            connected,
            notConnected,
            connecting,
        };

        static Status error(Error error) { return Status(Case::error, error, {}); }
        static Status connected(const Config &config) { return Status(Case::connected, Error::generic, config); }
        static Status notConnected() { return Status(Case::notConnected, Error::generic, {}); }
        static Status connecting() { return Status(Case::connecting, Error::generic, {}); }

        Case kind() const { return m_case; }
        // Meaningful for `error` only.
        Error carriedError() const { return m_error; }
        // Meaningful for `connected` only.
        const Config &carriedConfig() const { return m_config; }

        // Names the case only: "MQTTStatus .error" for both errors.
        QString description() const;
        friend bool operator==(const Status &, const Status &);

    private:
        Status(Case kind, Error error, Config config)
            : m_case(kind)
            , m_error(error)
            , m_config(std::move(config))
        {
        }
        Case m_case;
        Error m_error;
        Config m_config;
    };

    // What the service takes from its surroundings; tests change it.
    struct Environment {
        // Named in the client identifier, which keeps apart two computers with one name.
        QString machineIdPath = QStringLiteral("/etc/machine-id");
        // A connection lost sooner after it was made is short; short ones in a row keep the
        // waits before the next attempts growing.
        std::chrono::milliseconds stableConnection = std::chrono::seconds(30);
        // How long a broker that accepts the socket may take to answer CONNECT.
        std::chrono::seconds connectTimeout = std::chrono::seconds(10);
    };

    explicit MQTTService(const Config &config, QObject *parent = nullptr);
    MQTTService(const Config &config, const Environment &environment, QObject *parent = nullptr);
    ~MQTTService() override;

    Platform::MqttClient *client() const;
    const Config &currentConfig() const { return m_currentConfig; }
    const Status &status() const { return m_status; }
    // When the service will next try to connect by itself; invalid while it will not (nothing
    // lost, a refusal, a disconnect, an attempt under way, or the computer asleep).
    QDateTime nextAttemptTime() const;
    HomeAssistantStatus homeAssistantStatus() const { return m_homeAssistantStatus; }
    // Both live only while a connection is up.
    AmbientLightSensorReader *ambientLightSensor() const;
    Platform::AppearanceObserver *systemAppearanceObserver() const;

    // Never throw: the outcome shows in status() and client(). A connection that the broker or
    // the network ends, or a connect that fails for a network reason, is tried again by itself
    // with the same configuration until a connect, a disconnect or a refusal of the credentials.
    // Each call supersedes a sequence still under way and any pending attempt. After a wake the
    // stored connection must prove itself within 5 s, or it is replaced at once.
    QCoro::Task<> connect(Config config);
    // "OFF" waits at most 2 s for its acknowledgement and the disconnect at most 1 s more, so
    // that quitting never hangs on a broker that stopped answering; the client is then shut
    // down all the same, and nothing is connected, however the connection ended. From its start
    // the connection says nothing but "OFF". Returns once every connection that said "ON" (the
    // stored one, a connect under way, one that a newer connect replaced) has said "OFF" or run
    // out of these bounds; a second disconnect() waits for the same farewells.
    QCoro::Task<> disconnect();

    // Publishes on the full topic of `to`, retain off; logs and rethrows the client's error.
    // Touches nothing but `client` and the log before its first suspension. In a burst of
    // publishes only the first hundred are logged, then how many more.
    QCoro::Task<> publish(QString to, QString payload, int qos, Platform::MqttClient &client);

    // A failed publish is logged, not thrown.
    QCoro::Task<> publishDiscoveryMessage(Platform::MqttClient &client);
    // The same with the stored client; logs an error when there is none.
    QCoro::Task<> publishDiscoveryMessage();
    // The answer to Home Assistant's status: the discovery, then "ON" again with the stored
    // client, since Home Assistant starts every entity unavailable after its own restart. One
    // answer at a time: the calls made while one is under way make one more after it, and
    // return at once. A call while a connect is under way is answered by that connect's "ON".
    QCoro::Task<> announceAgain();

    // Creates and activates the ambient light reader of a new connection: its value goes out
    // twice at once, then at every change, with `client`.
    void startAmbientLightSensor(Platform::MqttClient &client);
    // "light" or "dark" on the system appearance topic; throws what the publish throws.
    QCoro::Task<> publishSystemAppearance(Platform::Appearance appearance, Platform::MqttClient &client);
    // `state` ("awake" or "sleep") on the sleep state topic with the stored client; logs an
    // error when there is none. Throws what the publish throws.
    QCoro::Task<> publishSystemSleepState(QString state);

    // Starts the command listener of a new connection and returns at once: it subscribes to every
    // command topic, then runs each received command in order of arrival until the client shuts
    // down or the subscription fails. A command the broker delivers as retained is not carried
    // out: it may have been left there long ago, and would run again at every connect.
    void listenForMQTTCommands(Platform::MqttClient &client);
    // The error entry of a command that failed; in a burst of failures only the first few are
    // logged, then how many more.
    void logCommandFailure(const char *failure, const char *error);

Q_SIGNALS:
    void clientChanged();
    void statusChanged();
    void nextAttemptTimeChanged();
    void ambientLightSensorChanged();
    void systemAppearanceObserverChanged();

private:
    QCoro::Task<> runConnectSequence(Config config);
    QCoro::Task<> reconnect();
    QCoro::Task<> proveConnection();
    QCoro::Task<> listen(BrokerConnection *connection);
    void setStatus(const Status &status);
    // Replaces the stored connection, which retires the one stored before.
    void setConnection(std::unique_ptr<BrokerConnection> connection);
    // Closes a connection the service no longer uses, and drops it once closed.
    void retire(std::unique_ptr<BrokerConnection> connection);
    // Closes `connection`, the stored one or a retired one; once closed, says how and drops it.
    QCoro::Task<> dropOnceClosed(BrokerConnection *connection);
    // The connection, under way or stored, whose client `client` is.
    BrokerConnection *connectionOf(const Platform::MqttClient &client) const;
    void observeSystemAppearance(BrokerConnection &connection);
    void stopStatePublishing(BrokerConnection &connection);
    // Ends the stored connection that the broker, the network or a failed proof ended, and
    // tries again: at once, or after the next wait.
    void loseConnection(BrokerConnection *connection, bool retryAtOnce);
    std::unique_ptr<Platform::MqttClient> makeClient(const Config &config) const;

    // Expires as the service starts to go: coroutines of the service test it after each co_await.
    std::shared_ptr<const int> m_lifetime = std::make_shared<const int>(0);
    const Config m_currentConfig;
    const Environment m_environment;
    Status m_status = Status::notConnected();
    const HomeAssistantStatus m_homeAssistantStatus = HomeAssistantStatus::unknown;
    const std::shared_ptr<spdlog::logger> m_logger;
    // Shared with the coroutines that log after a co_await.
    const std::shared_ptr<LogBudget> m_publishLog;
    const std::shared_ptr<LogBudget> m_commandFailureLog;
    // The answer to Home Assistant's status under way on a connection, and whether another
    // was asked for meanwhile.
    struct StatusAnswer {
        BrokerConnection *connection = nullptr;
        std::weak_ptr<const void> alive;
        bool again = false;
    };
    std::shared_ptr<StatusAnswer> m_statusAnswer;
    // The connection made last; it holds the client, the reader and the observation.
    std::unique_ptr<BrokerConnection> m_connection;
    // The connect sequence under way, if any; a newer connect() or a disconnect() ends it.
    std::unique_ptr<BrokerConnection> m_attempt;
    // Connections closing after a newer connect, a failure or a loss replaced them.
    std::vector<std::unique_ptr<BrokerConnection>> m_retired;
    // Counts connect() and disconnect() calls: the status belongs to the newest.
    quint64 m_generation = 0;
    // The configuration to try again with while a reconnection may be wanted.
    std::optional<Config> m_reconnectConfig;
    const std::unique_ptr<Reconnection> m_reconnection;
    // Held from the start, so that the first reading of each connection's light sensor comes
    // from what the bus has already said.
    const std::shared_ptr<Platform::SensorProxyWatcher> m_sensorProxy;
};
