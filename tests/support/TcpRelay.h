#pragma once

#include <QObject>
#include <QTcpServer>

#include <chrono>
#include <memory>
#include <vector>

class QTcpSocket;

namespace TestSupport {

// A TCP relay on a free loopback port to a target port on loopback, standing in for the network
// between a client and its broker. silenceExisting() plays a router that lost its state during
// a sleep: the connections made so far stay open at both ends and never carry a byte again,
// while new connections are relayed as before. setUplinkDelay() plays a slow link from the
// client to the broker; closeExisting() a network that drops every connection.
class TcpRelay : public QObject
{
    Q_OBJECT

public:
    explicit TcpRelay(quint16 targetPort);
    ~TcpRelay() override;

    quint16 port() const { return m_server.serverPort(); }
    int connectionCount() const { return int(m_pairs.size()); }

    void silenceExisting();
    // Closes both ends of every connection made so far.
    void closeExisting();
    // Bytes from the client reach the target this much later, in order (also on connections
    // made before).
    void setUplinkDelay(std::chrono::milliseconds delay) { m_uplinkDelay = delay; }

private:
    struct Pair {
        QTcpSocket *client = nullptr;
        QTcpSocket *target = nullptr;
        bool silent = false;
    };

    void accept();

    QTcpServer m_server;
    quint16 m_targetPort;
    std::chrono::milliseconds m_uplinkDelay{0};
    std::vector<std::unique_ptr<Pair>> m_pairs;
};

} // namespace TestSupport
