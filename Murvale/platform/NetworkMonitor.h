#pragma once

#include <QObject>

namespace Platform {

// Tells when the network becomes reachable again, from NetworkManager through Qt's network
// information. Without NetworkManager it never tells anything.
class NetworkMonitor : public QObject
{
    Q_OBJECT

public:
    explicit NetworkMonitor(QObject *parent = nullptr);

Q_SIGNALS:
    // The local network, or more, can be reached after a time when it could not.
    void becameReachable();

private:
    bool m_reachable = true;
};

} // namespace Platform
