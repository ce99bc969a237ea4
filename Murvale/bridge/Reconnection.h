#pragma once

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
// at the same instant; at once when the computer wakes, never while it sleeps.
class Reconnection : public QObject
{
    Q_OBJECT

public:
    explicit Reconnection(std::shared_ptr<spdlog::logger> logger, QObject *parent = nullptr);
    ~Reconnection() override;

    // The wait before attempt `attempt` (0 for the first), scaled by `spread` in [0.8, 1.2].
    static std::chrono::milliseconds waitBefore(int attempt, double spread);

    // Asks for one more attempt after the next wait.
    void schedule();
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
    int m_attempt = 0;
    bool m_pending = false;
    bool m_asleep = false;
};
