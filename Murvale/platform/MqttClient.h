#pragma once

#include "Burst.h"
#include "MqttMessageStream.h"

#include <QList>
#include <QObject>
#include <QString>

#include "Coroutines.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace Platform {

class Completion;

// An MQTT 3.1.1 client over Paho's asynchronous C API. Paho runs the connection on its own
// threads; every callback is handed to the thread that owns this object (the main thread)
// before it touches any state, so the operations below resume there too. The Paho client is
// created and destroyed on a thread of its own (PahoThread): nothing here waits for Paho.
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
    // code when the broker refused. A second connect while one is under way fails.
    QCoro::Task<> connect();
    // One SUBSCRIBE request for all filters; returns once the SUBACK has arrived.
    QCoro::Task<> subscribe(const QList<Subscription> &subscriptions);
    // Fails once closing has begun.
    QCoro::Task<> publish(const QString &topic, const QByteArray &payload, int qos, bool retain);
    // A second disconnect while one is under way fails.
    QCoro::Task<> disconnect();

    // From here on publish() fails: a connection that is going says nothing but its last word,
    // which publishLastWord() sends (QoS 1, not retained).
    void beginClosing();
    bool isClosing() const { return m_closing; }
    QCoro::Task<> publishLastWord(const QString &topic, const QByteArray &payload);

    // Returns at once: ends the message streams and fails pending operations; the connection
    // closes on Paho's side afterwards (with a DISCONNECT when connected, so the broker drops
    // the will).
    void shutdown();
    // The same, for a client that must not go without a last word: when connected, publishes
    // `payload` on `topic` (QoS 1, not retained) and waits up to `bound` for its
    // acknowledgement before the connection closes. Nothing on this thread waits for it.
    void shutdownAfterSaying(const QString &topic, const QByteArray &payload, std::chrono::milliseconds bound);
    bool isShutDown() const { return m_shutDown; }

    // What waits to be read is bounded: at most `handOverCapacity` messages on their way to
    // this thread and `streamCapacity` unread in each stream. A message beyond either is
    // dropped, and reported by messagesDropped().
    static constexpr std::size_t handOverCapacity = 128;
    static constexpr std::size_t streamCapacity = 128;
    std::shared_ptr<MqttMessageStream> messages();

Q_SIGNALS:
    // The broker or the network ended the connection (never sent for disconnect()).
    void connectionLost(const QString &cause);
    // Once per burst of drops and topic, a second after the last drop (a minute after the first
    // at the latest): `count` messages on `topic` came faster than they were read.
    void messagesDropped(const QString &topic, qint64 count);

private:
    class Relay;
    struct Session;

    QCoro::Task<> awaitCreation();
    void created(void *handle, int result);
    QCoro::Task<> send(const QString &topic, const QByteArray &payload, int qos, bool retain);
    QCoro::Task<> awaitRequest(int result, int token);
    void handOver(std::function<void(void *handle)> lastSteps);
    void finishRequest(int token, std::exception_ptr error);
    void failPending(const MqttError &error);
    void takeMessages();
    void deliver(MqttMessageStream::Element element, const QString &topic);
    void reportDropped();

    // Shared with the Paho thread, which destroys the Paho client after the shut-down.
    std::shared_ptr<Session> m_session;
    // Null until the Paho thread has created the Paho client, and again after the shut-down.
    void *m_handle = nullptr;
    std::optional<int> m_creationResult;
    std::shared_ptr<Completion> m_creation;
    bool m_connectUnderWay = false;
    bool m_closing = false;
    bool m_shutDown = false;
    std::chrono::seconds m_keepAlive;
    std::chrono::seconds m_connectTimeout;
    // Expires as the client goes: its coroutines test it after each co_await.
    std::shared_ptr<const int> m_lifetime = std::make_shared<const int>(0);
    std::shared_ptr<Completion> m_connecting;
    std::shared_ptr<Completion> m_disconnecting;
    std::unordered_map<int, std::shared_ptr<Completion>> m_requests;
    std::vector<std::weak_ptr<MqttMessageStream>> m_streams;
    // Dropped in the burst under way, by topic.
    std::map<QString, qint64> m_dropped;
    Burst m_drops{std::chrono::seconds(1), std::chrono::minutes(1)};
};

} // namespace Platform
