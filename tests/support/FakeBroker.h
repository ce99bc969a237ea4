#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>

#include <memory>
#include <optional>
#include <vector>

class QTcpSocket;

namespace TestSupport {

// A stand-in for an MQTT 3.1.1 broker on a free loopback port, for what a real broker cannot be
// made to do or show: refuse with any CONNACK return code or never answer, hold back
// acknowledgements, reveal the exact packets a client sends, close a connection on demand. It
// serves on the test's event loop. It keeps every connection it accepted; sendPublish() and
// closeConnection() address the latest one. QoS 2 is not served.
class FakeBroker : public QObject
{
    Q_OBJECT

public:
    enum class PacketType {
        connect = 1,
        connack,
        publish,
        puback,
        pubrec,
        pubrel,
        pubcomp,
        subscribe,
        suback,
        unsubscribe,
        unsuback,
        pingreq,
        pingresp,
        disconnect,
    };

    struct Packet {
        int connection = 0; // index in order of acceptance
        PacketType type = PacketType::connect;
        QByteArray bytes; // the whole packet, fixed header included
    };

    struct ConnectPacket {
        QString protocolName;
        int protocolLevel = 0;
        quint8 flags = 0;
        int keepAlive = 0;
        QString clientId;
        QString willTopic; // with the will flag
        QByteArray willPayload;
        std::optional<QString> username; // present when its flag is set
        std::optional<QByteArray> password;

        bool cleanSession() const { return flags & 0x02; }
        bool hasWill() const { return flags & 0x04; }
        int willQos() const { return (flags >> 3) & 0x03; }
        bool willRetain() const { return flags & 0x20; }
        bool hasUsernameFlag() const { return flags & 0x80; }
        bool hasPasswordFlag() const { return flags & 0x40; }
    };

    struct Subscription {
        QString topicFilter;
        int qos = 0;
        friend bool operator==(const Subscription &, const Subscription &) = default;
    };

    struct PublishPacket {
        QString topic;
        QByteArray payload;
        int qos = 0;
        bool retained = false;
    };

    FakeBroker();
    ~FakeBroker() override;

    quint16 port() const { return m_server.serverPort(); }

    // The return code of the CONNACK that answers each later CONNECT (0 accepts); none leaves
    // CONNECT unanswered, as a host that never replies.
    void setConnackReturnCode(std::optional<int> returnCode) { m_connackReturnCode = returnCode; }
    // Off: PUBLISH with QoS 1 and SUBSCRIBE get no acknowledgement, so they stay pending.
    void setAcknowledging(bool acknowledging) { m_acknowledging = acknowledging; }
    // The return code of every filter in each later SUBACK; none grants the QoS asked for.
    void setSubackReturnCode(std::optional<int> returnCode) { m_subackReturnCode = returnCode; }
    // A PUBLISH on `topic` gets no acknowledgement; the others do.
    void setUnacknowledgedTopic(const QString &topic) { m_unacknowledgedTopic = topic; }
    // Closes the connection right after acknowledging the next PUBLISH on `topic`, once.
    void closeAfterAcknowledging(const QString &topic) { m_closingTopic = topic; }

    const QList<Packet> &packets() const { return m_packets; }
    QList<PacketType> packetTypes() const;
    const QList<ConnectPacket> &connects() const { return m_connects; }
    // The topic filters of each SUBSCRIBE, in the order of the packet.
    const QList<QList<Subscription>> &subscribes() const { return m_subscribes; }
    const QList<PublishPacket> &publishes() const { return m_publishes; }

    int connectionCount() const { return int(m_connections.size()); }
    int openConnectionCount() const;
    bool isOpen(int connection) const;

    // Waits (a generous bound) until at least `count` packets of `type` have arrived.
    bool waitForPackets(PacketType type, int count = 1) const;

    // A PUBLISH with QoS 0 to the latest connection; the topic's bytes are sent as given.
    void sendPublish(const QByteArray &topic, const QByteArray &payload);
    // Closes the latest connection from the broker's side.
    void closeConnection();

private:
    struct Connection {
        QTcpSocket *socket = nullptr;
        QByteArray buffer;
        bool open = true;
    };

    void accept();
    void read(int index);
    void handle(int index, const QByteArray &packet, const QByteArray &body);
    void send(int index, const QByteArray &packet);

    QTcpServer m_server;
    std::vector<std::unique_ptr<Connection>> m_connections;
    std::optional<int> m_connackReturnCode = 0;
    bool m_acknowledging = true;
    QString m_unacknowledgedTopic;
    std::optional<int> m_subackReturnCode;
    QString m_closingTopic;
    QList<Packet> m_packets;
    QList<ConnectPacket> m_connects;
    QList<QList<Subscription>> m_subscribes;
    QList<PublishPacket> m_publishes;
};

} // namespace TestSupport
