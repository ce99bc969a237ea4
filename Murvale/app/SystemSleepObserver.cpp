/*
 * Holds off system sleep while the MQTT service is connected. When sleep is announced it asks the
 * app delegate to report it and lets sleep proceed once that report ends or the bound timer fires.
 * m_sleepCount tags each sleep, so a report ending after a later sleep or a wake leaves the
 * inhibitor alone.
 */
#include "SystemSleepObserver.h"

#include "AppDelegate.h"
#include "SleepInhibitor.h"
#include "SleepMonitor.h"

SystemSleepObserver::SystemSleepObserver(AppDelegate *appDelegate, QObject *parent)
    : QObject(parent)
    , m_appDelegate(appDelegate)
    , m_monitor(new Platform::SleepMonitor(this))
    , m_inhibitor(new Platform::SleepInhibitor(QStringLiteral("Tells Home Assistant that this computer goes to sleep"), this))
{
    m_bound.setSingleShot(true);
    m_bound.setInterval(sleepDelayBound);
    // Releasing on timeout keeps a report that never ends from holding sleep past sleepDelayBound.
    connect(&m_bound, &QTimer::timeout, m_inhibitor, &Platform::SleepInhibitor::release);
    connect(m_monitor, &Platform::SleepMonitor::aboutToSleep, this, &SystemSleepObserver::onAboutToSleep);
    connect(m_monitor, &Platform::SleepMonitor::wokeUp, this, &SystemSleepObserver::onWokeUp);
    connect(appDelegate->mqttService(), &MQTTService::statusChanged, this, &SystemSleepObserver::onStatusChanged);
    // Makes the inhibitor match the status the service already has.
    onStatusChanged();
}

SystemSleepObserver::~SystemSleepObserver() = default;

bool SystemSleepObserver::isConnected() const
{
    return m_appDelegate && m_appDelegate->mqttService()->status().kind() == MQTTService::Status::Case::connected;
}

void SystemSleepObserver::onStatusChanged()
{
    if (!isConnected()) {
        m_inhibitor->release();
    } else if (!m_sleeping) {
        m_inhibitor->acquire();
    }
}

void SystemSleepObserver::onAboutToSleep()
{
    m_sleeping = true;
    ++m_sleepCount;
    if (!isConnected()) {
        m_inhibitor->release();
        return;
    }
    m_bound.start();
    publishSleep(this, m_sleepCount);
}

QCoro::Task<> SystemSleepObserver::publishSleep(QPointer<SystemSleepObserver> observer, quint64 sleepCount)
{
    co_await observer->m_appDelegate->systemWillSleep();
    if (observer && observer->m_sleeping && observer->m_sleepCount == sleepCount) {
        observer->m_bound.stop();
        observer->m_inhibitor->release();
    }
}

void SystemSleepObserver::onWokeUp()
{
    m_sleeping = false;
    m_bound.stop();
    if (isConnected()) {
        m_appDelegate->systemDidWake();
        m_inhibitor->acquire();
    }
}
