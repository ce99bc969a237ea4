#pragma once

#include <QObject>
#include <QTcpServer>

#include <memory>
#include <vector>

class QTcpSocket;

namespace TestSupport {

// A TCP relay on a free loopback port to a target port on loopback, standing in for the network
// between a client and its broker. silenceExisting() plays a router that lost its state during
// a sleep: the connections made so far stay open at both ends and never carry a byte again,
// while new connections are relayed as before.
class TcpRelay : public QObject
{
    Q_OBJECT

public:
    explicit TcpRelay(quint16 targetPort);
    ~TcpRelay() override;

    quint16 port() const { return m_server.serverPort(); }
    int connectionCount() const { return int(m_pairs.size()); }

    void silenceExisting();

private:
    struct Pair {
        QTcpSocket *client = nullptr;
        QTcpSocket *target = nullptr;
        bool silent = false;
    };

    void accept();

    QTcpServer m_server;
    quint16 m_targetPort;
    std::vector<std::unique_ptr<Pair>> m_pairs;
};

} // namespace TestSupport
