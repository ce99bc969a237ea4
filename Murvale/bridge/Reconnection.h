#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <memory>

namespace spdlog {
class logger;
}
namespace Platform {
class SleepMonitor;
}

// When to try a lost or failed connection again: after waits of 1, 2, 4 ... up to 60 seconds,
// each spread a little at random so that many computers do not return to a restarted broker
// at the same instant; at once when the computer wakes, never while it sleeps. A connection
// that ends soon after it was made does not start the waits again from the shortest, so two
// clients that evict each other settle to an attempt a minute.
class Reconnection : public QObject
{
    Q_OBJECT

public:
    explicit Reconnection(std::shared_ptr<spdlog::logger> logger, QObject *parent = nullptr);
    ~Reconnection() override;

    // The wait before attempt `attempt` (0 for the first), scaled by `spread` in [0.8, 1.2].
    static std::chrono::milliseconds waitBefore(int attempt, double spread);

    // How long a connection must have lasted for its loss to start the waits from the shortest.
    static constexpr std::chrono::seconds stableConnection{30};

    // Asks for one more attempt after the next wait.
    void schedule();
    // A connection has been made: any pending attempt is dropped; the waits go on growing until
    // it has lasted stableConnection.
    void connectionMade();
    // The connection made last has been lost. Returns whether it ended within stableConnection.
    bool connectionLost();
    // Nothing more to try, and the waits start again from the shortest.
    void cancel();
    bool isPending() const { return m_pending; }

Q_SIGNALS:
    // Time for the attempt that schedule() asked for.
    void attemptDue();

private:
    void fire();
    void sleep();
    void wake();

    std::shared_ptr<spdlog::logger> m_logger;
    std::unique_ptr<Platform::SleepMonitor> m_sleepMonitor;
    QTimer m_timer;
    QElapsedTimer m_sinceConnectionMade;
    int m_attempt = 0;
    bool m_pending = false;
    bool m_asleep = false;
};
