#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <optional>

namespace TestSupport {

// A real mosquitto on a free loopback port, with everything it logs kept for the test.
class MosquittoBroker
{
public:
    struct Credentials {
        QString username;
        QString password;
    };

    struct Options {
        // Without credentials anyone may connect; with them only that user, with that password.
        std::optional<Credentials> credentials;
        // Sessions that are not clean, with their subscriptions and queued messages, outlive
        // stop() and start() (not kill(), which leaves no time to save them).
        bool keepSessions = false;
        // The $SYS topics ($SYS/broker/clients/connected, ...), published every second.
        bool sysTopics = false;
    };

    explicit MosquittoBroker(std::optional<Credentials> credentials = std::nullopt);
    explicit MosquittoBroker(const Options &options);
    ~MosquittoBroker();

    quint16 port() const { return m_port; }
    // The one user it lets in, if any; its subscribers log in as that user.
    const std::optional<Credentials> &credentials() const { return m_credentials; }

    void start(); // again on the same port, after stop() or kill()
    // Both keep the port closed until start() where they can (no connection of the broker left
    // in TIME_WAIT): a connect there is refused, never taken by another program's server that
    // happened to pick the port meanwhile.
    void stop(); // SIGTERM, and waits
    void kill(); // SIGKILL, and waits
    // SIGSTOP: the broker keeps its sockets open and answers nothing until thaw() (SIGCONT).
    void freeze();
    void thaw();
    bool isRunning() const;

    // Everything the broker has logged so far, across restarts (all log types).
    QString log();
    int countInLog(const QString &text);

    enum class Retain { no, yes };
    // Publishes with mosquitto_pub and waits until it has been sent.
    void publish(const QString &topic, const QByteArray &payload, int qos = 0, Retain retain = Retain::no);
    // One client (mosquitto_pub) publishing `count` messages on `topic` with QoS 0, evenly over
    // `duration`, as an automation caught in a loop would; runs the event loop meanwhile and
    // returns whether all were sent.
    bool flood(const QString &topic, const QByteArray &payload, int count, std::chrono::milliseconds duration);

private:
    void reservePort();

    QTemporaryDir m_dir;
    quint16 m_port = 0;
    std::optional<Credentials> m_credentials;
    std::unique_ptr<QProcess> m_process;
    // Bound without listening while the broker is down.
    std::unique_ptr<QTcpSocket> m_reservation;
};

// An independent subscriber (mosquitto_sub) that records every message it receives. It connects
// again by itself when the broker restarts; with a kept session on a broker that keeps sessions,
// it also receives the QoS-1 messages published while it was away.
class MqttSubscriber
{
public:
    enum class Session { clean, kept };

    struct Message {
        QString topic;
        int qos = 0;
        bool retained = false;
        QByteArray payload;
    };

    // Returns once the broker has taken the subscription (QoS 1, so QoS-1 messages keep it).
    MqttSubscriber(MosquittoBroker &broker, const QString &topicFilter = QStringLiteral("#"), Session session = Session::clean);
    ~MqttSubscriber();

    QList<Message> messages();
    QList<Message> messagesOn(const QString &topic);
    // Waits (a generous bound) until at least `count` messages arrived on `topic`.
    bool waitForMessages(const QString &topic, int count = 1);
    // Waits (a generous bound) until the broker has the acknowledgement of every QoS-1 message
    // received so far, so that a restart of the broker delivers none of them again.
    bool waitUntilAcknowledged();

private:
    MosquittoBroker &m_broker;
    QString m_id;
    QProcess m_process;
    QByteArray m_pending;
    QList<Message> m_messages;
};

} // namespace TestSupport
