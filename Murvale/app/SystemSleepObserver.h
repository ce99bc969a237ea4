#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include "Coroutines.h"

class AppDelegate;

namespace Platform {
class SleepInhibitor;
class SleepMonitor;
}

// Tells the delegate when the computer goes to sleep and when it wakes. While connected it
// holds a delay lock on sleep, so that "sleep" reaches the broker first; the lock goes once the
// broker has it, or after two seconds, and is taken again after the wake.
class SystemSleepObserver : public QObject
{
    Q_OBJECT

public:
    // How long sleep waits for "sleep" at most.
    static constexpr std::chrono::milliseconds sleepDelayBound{2000};

    explicit SystemSleepObserver(AppDelegate *appDelegate, QObject *parent = nullptr);
    ~SystemSleepObserver() override;

private:
    void onStatusChanged();
    void onAboutToSleep();
    void onWokeUp();
    static QCoro::Task<> publishSleep(QPointer<SystemSleepObserver> observer, quint64 sleepCount);
    bool isConnected() const;

    QPointer<AppDelegate> m_appDelegate;
    Platform::SleepMonitor *m_monitor;
    Platform::SleepInhibitor *m_inhibitor;
    QTimer m_bound;
    bool m_sleeping = false;
    // Tells a late acknowledgement of an earlier sleep from the current one.
    quint64 m_sleepCount = 0;
};
