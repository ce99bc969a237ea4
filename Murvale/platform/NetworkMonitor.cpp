#include "NetworkMonitor.h"

#include <QNetworkInformation>

namespace Platform {

namespace {

bool isReachable(QNetworkInformation::Reachability reachability)
{
    // A broker on the local network needs no more than the site.
    return reachability == QNetworkInformation::Reachability::Site || reachability == QNetworkInformation::Reachability::Online;
}

} // namespace

NetworkMonitor::NetworkMonitor(QObject *parent)
    : QObject(parent)
{
    // One backend per process, loaded on first use; its change signals come without polling.
    if (!QNetworkInformation::instance() && !QNetworkInformation::loadBackendByName(QStringLiteral("networkmanager"))) {
        return;
    }
    QNetworkInformation *information = QNetworkInformation::instance();
    m_reachable = isReachable(information->reachability());
    QObject::connect(information, &QNetworkInformation::reachabilityChanged, this, [this](QNetworkInformation::Reachability reachability) {
        const bool reachable = isReachable(reachability);
        if (reachable && !m_reachable) {
            Q_EMIT becameReachable();
        }
        m_reachable = reachable;
    });
}

} // namespace Platform
