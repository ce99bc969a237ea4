#pragma once

#include "MqttMessageStream.h"

#include <QList>
#include <QObject>
#include <QString>

#include "Coroutines.h"

#include <chrono>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace Platform {

class Completion;

// An MQTT 3.1.1 client over Paho's asynchronous C API. Paho runs the connection on its own
// threads; every callback is handed to the thread that owns this object (the main thread)
// before it touches any state, so the operations below resume there too.
class MqttClient : public QObject
{
    Q_OBJECT

public:
    struct Options {
        QString host;
        quint16 port = 1883;
        QString clientId;
        QString username; // sent also when empty
        QString password; // sent also when empty
        std::chrono::seconds keepAlive{90};
        std::chrono::seconds connectTimeout{10};
        // What the broker publishes when the connection ends without a DISCONNECT.
        struct Will {
            QString topic;
            QByteArray payload;
            int qos = 1;
            bool retain = false;
        };
        std::optional<Will> will;
    };

    struct Subscription {
        QString topicFilter;
        int qos = 0;
    };

    // Opens no connection; throws MqttError when the address cannot be used.
    explicit MqttClient(const Options &options, QObject *parent = nullptr);
    ~MqttClient() override;

    // CONNECT with a clean session and the will of the options; throws MqttError, carrying the CONNACK return
    // code when the broker refused.
    QCoro::Task<> connect();
    // One SUBSCRIBE request for all filters; returns once the SUBACK has arrived.
    QCoro::Task<> subscribe(const QList<Subscription> &subscriptions);
    QCoro::Task<> publish(const QString &topic, const QByteArray &payload, int qos, bool retain);
    QCoro::Task<> disconnect();

    // Blocking: closes any connection (sending DISCONNECT when connected, so the broker drops
    // the will), ends the message streams and fails pending operations.
    void shutdown();
    // Blocking, for a client that must not go without a last word: when connected, publishes
    // `payload` on `topic` (QoS 1, not retained) and waits up to `bound` for its acknowledgement;
    // then shuts down.
    void shutdownAfterSaying(const QString &topic, const QByteArray &payload, std::chrono::milliseconds bound);
    bool isShutDown() const { return m_handle == nullptr; }

    std::shared_ptr<MqttMessageStream> messages();

Q_SIGNALS:
    // The broker or the network ended the connection (never sent for disconnect()).
    void connectionLost(const QString &cause);

private:
    class Relay;

    QCoro::Task<> awaitRequest(int result, int token);
    void finishRequest(int token, std::exception_ptr error);
    void failPending(const MqttError &error);
    void deliver(MqttMessageStream::Element element);

    void *m_handle = nullptr;
    std::unique_ptr<Relay> m_relay;
    QByteArray m_username;
    QByteArray m_password;
    std::chrono::seconds m_keepAlive;
    std::chrono::seconds m_connectTimeout;
    std::optional<Options::Will> m_will;
    QByteArray m_willTopic;
    std::shared_ptr<Completion> m_connecting;
    std::shared_ptr<Completion> m_disconnecting;
    std::unordered_map<int, std::shared_ptr<Completion>> m_requests;
    std::vector<std::weak_ptr<MqttMessageStream>> m_streams;
};

} // namespace Platform
