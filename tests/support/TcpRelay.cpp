#include "TcpRelay.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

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

void TcpRelay::closeExisting()
{
    for (const auto &pair : m_pairs) {
        pair->silent = true;
        pair->client->abort();
        pair->target->abort();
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
        // Delayed bytes keep their order: each chunk leaves its delay after the one before.
        const auto uplink = [this, pair, relay] {
            if (m_uplinkDelay.count() == 0 || pair->target->state() != QAbstractSocket::ConnectedState) {
                relay(pair->client, pair->target);
                return;
            }
            const QByteArray bytes = pair->client->readAll();
            QTimer::singleShot(m_uplinkDelay, pair->target, [pair, bytes] {
                if (!pair->silent) {
                    pair->target->write(bytes);
                }
            });
        };
        QObject::connect(client, &QTcpSocket::readyRead, this, uplink);
        QObject::connect(target, &QTcpSocket::readyRead, this, [relay, pair] { relay(pair->target, pair->client); });
        QObject::connect(target, &QTcpSocket::connected, this, uplink);
        // A closed end closes the other, unless the pair is silent: a lost route tells nobody.
        QObject::connect(client, &QTcpSocket::disconnected, this, [this, pair] {
            if (!pair->silent) {
                // After what is still on its way up.
                QTimer::singleShot(m_uplinkDelay, pair->target, [pair] { pair->target->disconnectFromHost(); });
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
