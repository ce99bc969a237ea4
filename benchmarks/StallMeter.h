#pragma once

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>

// Runs the event loop for a while without any polling of our own.
inline void idleFor(std::chrono::milliseconds duration)
{
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

// A 10 ms timer on the main thread; the most it fired late since the last reset.
class StallMeter
{
public:
    StallMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(std::chrono::milliseconds(10));
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 lateMs = m_sinceLast.restart() - 10;
            m_worstMs = std::max(m_worstMs, lateMs);
        });
        m_sinceLast.start();
        m_timer.start();
    }

    // The worst lateness over `work`, with a little idle time after it for what it left queued.
    template<typename Work>
    qint64 measure(const char *broker, const char *what, Work work)
    {
        idleFor(std::chrono::milliseconds(100));
        m_worstMs = 0;
        QElapsedTimer wall;
        wall.start();
        work();
        idleFor(std::chrono::milliseconds(300));
        std::printf("%-10s %-44s longest stall %5lld ms (%lld ms in all)\n", broker, what, static_cast<long long>(m_worstMs),
                    static_cast<long long>(wall.elapsed()));
        std::fflush(stdout);
        return m_worstMs;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_sinceLast;
    qint64 m_worstMs = 0;
};
