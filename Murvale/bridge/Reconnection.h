#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <memory>

namespace spdlog {
class logger;
}
namespace Platform {
class NetworkMonitor;
class SleepMonitor;
}

// When to try a lost or failed connection again: after waits of 1, 2, 4 ... up to 60 seconds,
// each spread a little at random so that many computers do not return to a restarted broker
// at the same instant; at once when the computer wakes or the network comes back, never while
// it sleeps. Connections that end soon after they were made, twice or more in a row, do not
// start the waits again from the shortest, so two clients that evict each other settle to an
// attempt a minute; a single one (a broker restarted) does, as any other loss.
class Reconnection : public QObject
{
    Q_OBJECT

public:
    // A connection lost within `stableConnection` of being made is short.
    Reconnection(std::shared_ptr<spdlog::logger> logger, std::chrono::milliseconds stableConnection, QObject *parent = nullptr);
    ~Reconnection() override;

    // The wait before attempt `attempt` (0 for the first), scaled by `spread` in [0.8, 1.2], and
    // never above a minute.
    static std::chrono::milliseconds waitBefore(int attempt, double spread);
    // After a sleep signal with no wake signal (logind restarted, a signal lost), the computer
    // counts as awake again once this much waking time has passed.
    static constexpr std::chrono::seconds longestSleepSignal{30};

    // Asks for one more attempt after the next wait.
    void schedule();
    // Asks for one more attempt at once (unless asleep: then at waking).
    void attemptNow();
    // A connection has been made: any pending attempt is dropped.
    void connectionMade();
    // The connection made last has been lost: the waits start again from the shortest, unless
    // this and the connection before it were both short. Returns whether they were.
    bool connectionLost();
    // Nothing more to try, and the waits start again from the shortest.
    void cancel();
    bool isPending() const { return m_pending; }
    // When the attempt that schedule() asked for is due; invalid while none waits on the clock.
    QDateTime nextAttempt() const { return m_nextAttempt; }

Q_SIGNALS:
    // Time for the attempt that schedule() asked for.
    void attemptDue();
    // The computer has woken from sleep, with no attempt pending.
    void wokeUp();
    void nextAttemptChanged();

private:
    void fire();
    void sleep();
    void wake();
    // Follows the wait timer: call after each start or stop of it.
    void updateNextAttempt();

    std::shared_ptr<spdlog::logger> m_logger;
    std::unique_ptr<Platform::SleepMonitor> m_sleepMonitor;
    std::unique_ptr<Platform::NetworkMonitor> m_networkMonitor;
    QTimer m_timer;
    QTimer m_sleepGuard;
    const std::chrono::milliseconds m_stableConnection;
    QElapsedTimer m_sinceConnectionMade;
    int m_attempt = 0;
    // Short connections lost one after the other, counted up to 2.
    int m_shortConnectionsInRow = 0;
    bool m_pending = false;
    bool m_asleep = false;
    QDateTime m_nextAttempt;
};
