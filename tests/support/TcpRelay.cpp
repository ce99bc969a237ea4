#include "TcpRelay.h"

#include <QHostAddress>
#include <QTcpSocket>

namespace TestSupport {

TcpRelay::TcpRelay(quint16 targetPort)
    : m_targetPort(targetPort)
{
    QObject::connect(&m_server, &QTcpServer::newConnection, this, &TcpRelay::accept);
    if (!m_server.listen(QHostAddress::LocalHost)) {
        throw std::runtime_error("the relay cannot listen on loopback");
    }
}

TcpRelay::~TcpRelay() = default;

void TcpRelay::silenceExisting()
{
    for (const auto &pair : m_pairs) {
        pair->silent = true;
    }
}

void TcpRelay::accept()
{
    while (QTcpSocket *client = m_server.nextPendingConnection()) {
        client->setParent(this);
        auto *target = new QTcpSocket(this);
        Pair *pair = m_pairs.emplace_back(std::make_unique<Pair>(Pair{client, target, false})).get();
        // Bytes wait in the sockets' buffers until the other side is connected.
        const auto relay = [pair](QTcpSocket *from, QTcpSocket *to) {
            if (!pair->silent && to->state() == QAbstractSocket::ConnectedState) {
                to->write(from->readAll());
            }
        };
        QObject::connect(client, &QTcpSocket::readyRead, this, [relay, pair] { relay(pair->client, pair->target); });
        QObject::connect(target, &QTcpSocket::readyRead, this, [relay, pair] { relay(pair->target, pair->client); });
        QObject::connect(target, &QTcpSocket::connected, this, [relay, pair] { relay(pair->client, pair->target); });
        // A closed end closes the other, unless the pair is silent: a lost route tells nobody.
        QObject::connect(client, &QTcpSocket::disconnected, this, [pair] {
            if (!pair->silent) {
                pair->target->disconnectFromHost();
            }
        });
        QObject::connect(target, &QTcpSocket::disconnected, this, [pair] {
            if (!pair->silent) {
                pair->client->disconnectFromHost();
            }
        });
        target->connectToHost(QHostAddress::LocalHost, m_targetPort);
    }
}

} // namespace TestSupport
