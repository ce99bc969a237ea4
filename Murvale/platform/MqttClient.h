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
// created and destroyed on a thread of its own (PahoThread), and the broker's host name is
// looked up without holding any thread: nothing here waits for Paho, the broker or a resolver.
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

    // What a connection says as it goes (QoS 1, not retained): a DISCONNECT makes the broker
    // drop the will, so a connection that announced itself must not go without saying so.
    struct LastWord {
        QString topic;
        QByteArray payload;
        // How long it waits for the acknowledgement, then for the DISCONNECT to go out.
        std::chrono::milliseconds acknowledgementBound;
        std::chrono::milliseconds disconnectBound;
    };

    enum class Ending {
        // No last word: none was given, or the connection was not up.
        quiet,
        // The last word acknowledged, then disconnected.
        saidLastWord,
        // Not acknowledged within its bound; the connection was dropped all the same.
        lastWordUnacknowledged,
        // Acknowledged, but the disconnect did not end within its bound.
        disconnectUnfinished,
        // The connection ended otherwise meanwhile; `failure` says how.
        failed,
    };
    struct Closing {
        Ending ending = Ending::quiet;
        QString failure;
    };

    // Opens no connection; throws MqttError when the address cannot be used.
    explicit MqttClient(const Options &options, QObject *parent = nullptr);
    // Shuts down, without a last word unless shutdown() was given one.
    ~MqttClient() override;

    // Looks the host up (a name; an address is taken as it is), then CONNECTs to its address
    // with a clean session and the will of the options; throws MqttError, carrying the CONNACK
    // return code when the broker refused. A second connect while one is under way fails.
    QCoro::Task<> connect();
    // One SUBSCRIBE request for all filters; returns once the SUBACK has arrived.
    QCoro::Task<> subscribe(const QList<Subscription> &subscriptions);
    // Fails once shut down.
    QCoro::Task<> publish(const QString &topic, const QByteArray &payload, int qos, bool retain);

    // Returns at once: ends the message streams, abandons a host lookup and fails pending
    // operations with MqttError::shutDown(). Then, on threads of Paho's side, the connection
    // says `lastWord` when it is up and one is given, and closes (with a DISCONNECT when
    // connected, so the broker drops the will). It finishes so also when this object goes
    // first. Later calls change nothing.
    void shutdown(std::optional<LastWord> lastWord = std::nullopt);
    bool isShutDown() const { return m_shutDown; }
    // Returns once the shut-down has closed the connection, with how; any number of callers
    // may wait, also after it has closed. Those still waiting when this object goes return
    // with `failed`.
    QCoro::Task<Closing> closed();

    // What waits to be read is bounded: at most `handOverCapacity` messages on their way to
    // this thread and `streamCapacity` unread in each stream. A message beyond either is
    // dropped, and reported by messagesDropped().
    static constexpr std::size_t handOverCapacity = 128;
    static constexpr std::size_t streamCapacity = 128;
    std::shared_ptr<MqttMessageStream> messages();

Q_SIGNALS:
    // The broker or the network ended the connection (never sent after the shut-down).
    void connectionLost(const QString &cause);
    // Once per burst of drops and topic, a second after the last drop (a minute after the first
    // at the latest): `count` messages on `topic` came faster than they were read.
    void messagesDropped(const QString &topic, qint64 count);

private:
    class Relay;
    struct Session;
    struct ClosedState;

    QCoro::Task<> awaitCreation();
    void created(void *handle, int result);
    QCoro::Task<QByteArray> serverAddress();
    QCoro::Task<> awaitRequest(int result, int token);
    void finishRequest(int token, std::exception_ptr error);
    void failPending(const MqttError &error);
    void takeMessages();
    void deliver(MqttMessageStream::Element element, const QString &topic);
    void reportDropped();
    void closedWith(const Closing &closing);

    const QString m_host;
    const quint16 m_port;
    // Shared with Paho's side, which destroys the Paho client after the shut-down.
    const std::shared_ptr<Session> m_session;
    // Null until the Paho thread has created the Paho client, and again after the shut-down.
    void *m_handle = nullptr;
    std::optional<int> m_creationResult;
    std::shared_ptr<Completion> m_creation;
    // The host lookup under way, if any.
    std::shared_ptr<Completion> m_lookup;
    bool m_connectUnderWay = false;
    bool m_shutDown = false;
    std::chrono::seconds m_keepAlive;
    std::chrono::seconds m_connectTimeout;
    // Expires at the shut-down: the client's coroutines test it after each co_await.
    std::shared_ptr<const int> m_lifetime = std::make_shared<const int>(0);
    std::shared_ptr<Completion> m_connecting;
    std::unordered_map<int, std::shared_ptr<Completion>> m_requests;
    std::vector<std::weak_ptr<MqttMessageStream>> m_streams;
    // Dropped in the burst under way, by topic.
    std::map<QString, qint64> m_dropped;
    Burst m_drops{std::chrono::seconds(1), std::chrono::minutes(1)};
    const std::shared_ptr<ClosedState> m_closed;
};

} // namespace Platform
