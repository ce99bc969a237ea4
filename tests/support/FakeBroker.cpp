/*
 * Plays an MQTT broker on loopback and records what each client sends. accept() adds each new
 * socket to m_connections and never removes one, so the index that its lambdas capture stays
 * valid. read() buffers the bytes of each connection and cuts out whole packets by their remaining
 * length. handle() records and parses each packet and answers as the setters configure. Every
 * reply goes through send(), which drops it when the connection is gone or closed.
 */
#include "FakeBroker.h"

#include "DBusSandbox.h"

#include <QTcpSocket>

#include <stdexcept>

namespace TestSupport {

namespace {

// Reads the variable part of a packet front to back; past the end it yields zeros and empty bytes.
class BodyReader
{
public:
    explicit BodyReader(const QByteArray &body)
        : m_body(body)
    {
    }

    // Past the end, word() yields 0 and lengthPrefixed() yields empty bytes.
    bool atEnd() const { return m_position >= m_body.size(); }
    quint8 byte() { return atEnd() ? 0 : quint8(m_body[m_position++]); }
    // Big-endian: the bytes 0x01 0x2c give 300.
    int word()
    {
        const int high = byte();
        return high << 8 | byte();
    }
    // A two-byte length, then that many bytes.
    QByteArray lengthPrefixed()
    {
        // mid() clamps at the end of the body, so a short body gives fewer bytes; the position
        // still moves past the end, and atEnd() then holds.
        const int length = word();
        const QByteArray bytes = m_body.mid(m_position, length);
        m_position += length;
        return bytes;
    }
    QByteArray rest()
    {
        const QByteArray bytes = m_body.mid(m_position);
        m_position = m_body.size();
        return bytes;
    }

private:
    QByteArray m_body;
    qsizetype m_position = 0;
};

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray result;
    for (const int value : values) {
        // Each value keeps only its low eight bits.
        result += char(value);
    }
    return result;
}

QByteArray word(int value)
{
    // 300 gives the bytes 0x01 0x2c.
    return bytes({value >> 8 & 0xff, value & 0xff});
}

// The fixed header (type and flags, the remaining length in 7-bit groups), then the body.
QByteArray packetOf(quint8 typeAndFlags, const QByteArray &body)
{
    // A body of 200 bytes gives the digits 200 % 128 = 72 with the continuation bit (0xC8), then 1
    // (0x01). An empty body still gets a single 0x00 digit, which PINGRESP needs.
    QByteArray packet(1, char(typeAndFlags));
    qsizetype length = body.size();
    do {
        quint8 digit = length % 128;
        length /= 128;
        if (length > 0) {
            digit |= 0x80;
        }
        packet += char(digit);
    } while (length > 0);
    return packet + body;
}

} // namespace

FakeBroker::FakeBroker()
{
    // Port 0 lets the system pick a free port, and port() reports it.
    if (!m_server.listen(QHostAddress::LocalHost, 0)) {
        throw std::runtime_error("the fake broker cannot listen on loopback");
    }
    QObject::connect(&m_server, &QTcpServer::newConnection, this, &FakeBroker::accept);
}

FakeBroker::~FakeBroker()
{
    m_server.close();
    for (const auto &connection : m_connections) {
        // Disconnected first, so that the disconnected signal from abort() does not reach lambdas
        // that write into m_connections during teardown; the sockets themselves are children of
        // the broker.
        connection->socket->disconnect(this);
        connection->socket->abort();
    }
}

QList<FakeBroker::PacketType> FakeBroker::packetTypes() const
{
    QList<PacketType> types;
    for (const Packet &packet : m_packets) {
        types += packet.type;
    }
    return types;
}

int FakeBroker::openConnectionCount() const
{
    int count = 0;
    for (const auto &connection : m_connections) {
        count += connection->open ? 1 : 0;
    }
    return count;
}

bool FakeBroker::isOpen(int connection) const
{
    // An index outside the accepted connections reads as closed.
    return connection >= 0 && connection < connectionCount() && m_connections[connection]->open;
}

bool FakeBroker::waitForPackets(PacketType type, int count) const
{
    // packetTypes() is rebuilt on each check, so packets that arrive while the event loop runs are
    // counted.
    return waitUntil([&] { return packetTypes().count(type) >= count; });
}

void FakeBroker::sendPublish(const QByteArray &topic, const QByteArray &payload)
{
    // 0x30 is PUBLISH with QoS 0 and no retain, so no packet ID follows the topic. With no
    // connections the index is -1, and send() drops the packet.
    send(connectionCount() - 1, packetOf(0x30, word(int(topic.size())) + topic + payload));
}

void FakeBroker::closeConnection()
{
    if (!m_connections.empty()) {
        // This only asks for the close; open turns false once the socket emits disconnected.
        m_connections.back()->socket->disconnectFromHost();
    }
}

void FakeBroker::accept()
{
    // Drains every pending connection, since a single newConnection can stand for several.
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        const int index = connectionCount();
        m_connections.push_back(std::make_unique<Connection>(Connection{socket, {}, true}));
        QObject::connect(socket, &QTcpSocket::readyRead, this, [this, index] { read(index); });
        QObject::connect(socket, &QTcpSocket::disconnected, this, [this, index] { m_connections[index]->open = false; });
    }
}

void FakeBroker::read(int index)
{
    Connection &connection = *m_connections[index];
    connection.buffer += connection.socket->readAll();
    for (;;) {
        // Byte 0 holds the type and flags; the remaining length starts at byte 1 and takes at most
        // four 7-bit groups. The bytes 0x30 0xC8 0x01 give length 72 + (1 << 7) = 200 with
        // position 3, so the packet is 203 bytes.
        qsizetype position = 1;
        qsizetype length = 0;
        bool lengthComplete = false;
        for (int shift = 0; position < connection.buffer.size() && shift <= 21; shift += 7) {
            const quint8 digit = quint8(connection.buffer[position++]);
            length |= qsizetype(digit & 0x7f) << shift;
            if ((digit & 0x80) == 0) {
                lengthComplete = true;
                break;
            }
        }
        if (!lengthComplete || connection.buffer.size() < position + length) {
            // Incomplete: the bytes stay in the buffer until the next readyRead.
            return;
        }
        const QByteArray packet = connection.buffer.left(position + length);
        connection.buffer.remove(0, position + length);
        handle(index, packet, packet.mid(position));
    }
}

void FakeBroker::handle(int index, const QByteArray &packet, const QByteArray &body)
{
    const quint8 typeAndFlags = quint8(packet[0]);
    // The packet type is the high nibble, so 0x30 becomes 3 (publish).
    const auto type = PacketType(typeAndFlags >> 4);
    m_packets += Packet{index, type, packet};
    BodyReader reader(body);

    switch (type) {
    case PacketType::connect: {
        ConnectPacket connect;
        connect.protocolName = QString::fromUtf8(reader.lengthPrefixed());
        connect.protocolLevel = reader.byte();
        connect.flags = reader.byte();
        connect.keepAlive = reader.word();
        connect.clientId = QString::fromUtf8(reader.lengthPrefixed());
        if (connect.hasWill()) {
            connect.willTopic = QString::fromUtf8(reader.lengthPrefixed());
            connect.willPayload = reader.lengthPrefixed();
        }
        if (connect.hasUsernameFlag()) {
            connect.username = QString::fromUtf8(reader.lengthPrefixed());
        }
        if (connect.hasPasswordFlag()) {
            connect.password = reader.lengthPrefixed();
        }
        m_connects += connect;
        if (m_connackReturnCode) {
            // CONNACK: the session-present byte 0, then the return code. When no code is set, the
            // CONNECT is recorded but gets no answer.
            send(index, packetOf(0x20, bytes({0, *m_connackReturnCode})));
        }
        break;
    }
    case PacketType::publish: {
        PublishPacket publish;
        // Bits 1–2 hold the QoS and bit 0 the retain flag. A packet ID follows the topic only for
        // QoS above 0, and everything after it is the payload.
        publish.qos = typeAndFlags >> 1 & 0x03;
        publish.retained = typeAndFlags & 0x01;
        publish.topic = QString::fromUtf8(reader.lengthPrefixed());
        const int packetId = publish.qos > 0 ? reader.word() : 0;
        publish.payload = reader.rest();
        m_publishes += publish;
        // Only QoS 1 gets a PUBACK; QoS 2 publishes are recorded but never answered.
        if (publish.qos == 1 && m_acknowledging && publish.topic != m_unacknowledgedTopic) {
            send(index, packetOf(0x40, word(packetId)));
            if (publish.topic == m_closingTopic) {
                // Cleared so the close happens once. flush() pushes the PUBACK out before the
                // disconnect, and marking the connection closed at once makes send() drop anything
                // that follows.
                m_closingTopic.clear();
                m_connections[index]->socket->flush();
                m_connections[index]->open = false;
                m_connections[index]->socket->disconnectFromHost();
            }
        }
        break;
    }
    case PacketType::subscribe: {
        const int packetId = reader.word();
        QList<Subscription> filters;
        QByteArray granted;
        while (!reader.atEnd()) {
            Subscription subscription;
            subscription.topicFilter = QString::fromUtf8(reader.lengthPrefixed());
            subscription.qos = reader.byte();
            filters += subscription;
            // Each filter is granted either the configured code or the QoS it asked for, one code
            // per filter in packet order.
            granted += char(m_subackReturnCode.value_or(subscription.qos));
        }
        m_subscribes.append(filters);
        if (m_acknowledging) {
            send(index, packetOf(0x90, word(packetId) + granted));
        }
        break;
    }
    case PacketType::pingreq:
        // PINGRESP has an empty body and is sent even when acknowledgements are held back.
        send(index, packetOf(0xd0, {}));
        break;
    default:
        break;
    }
}

void FakeBroker::send(int index, const QByteArray &packet)
{
    // Writes to a closed or unknown connection are dropped without notice.
    if (index >= 0 && index < connectionCount() && m_connections[index]->open) {
        m_connections[index]->socket->write(packet);
    }
}

} // namespace TestSupport
