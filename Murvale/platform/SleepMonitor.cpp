#include "SleepMonitor.h"

#include <QDBusConnection>

namespace Platform {

SleepMonitor::SleepMonitor(QObject *parent)
    : QObject(parent)
{
    // Naming the service makes QtDBus drop the same signal sent by anyone but logind.
    QDBusConnection::systemBus().connect(QStringLiteral("org.freedesktop.login1"),
                                         QStringLiteral("/org/freedesktop/login1"),
                                         QStringLiteral("org.freedesktop.login1.Manager"),
                                         QStringLiteral("PrepareForSleep"),
                                         this,
                                         SLOT(onPrepareForSleep(bool)));
}

void SleepMonitor::onPrepareForSleep(bool sleeping)
{
    if (sleeping) {
        Q_EMIT aboutToSleep();
    } else {
        Q_EMIT wokeUp();
    }
}

} // namespace Platform
