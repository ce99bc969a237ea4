/*
 * Decides when the MQTT client tries to connect again and tells it through attemptDue. The owner
 * asks for an attempt with schedule or attemptNow, reports outcomes with connectionMade and
 * connectionLost, and gives up with cancel. The sleep and network monitors move a wanted attempt
 * to the moment the computer wakes or the network returns. m_pending records that an attempt is
 * wanted, whether or not it waits on the timer, and m_attempt picks the next wait. Every change to
 * the wait timer is followed by updateNextAttempt so that nextAttempt stays current.
 */
#include "Reconnection.h"

#include "NetworkMonitor.h"
#include "SleepMonitor.h"

#include <QRandomGenerator>

#include <spdlog/logger.h>

#include <algorithm>

using namespace std::chrono_literals;

Reconnection::Reconnection(std::shared_ptr<spdlog::logger> logger, std::chrono::milliseconds stableConnection, QObject *parent)
    : QObject(parent)
    , m_logger(std::move(logger))
    , m_sleepMonitor(std::make_unique<Platform::SleepMonitor>())
    , m_networkMonitor(std::make_unique<Platform::NetworkMonitor>())
    , m_stableConnection(stableConnection)
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::CoarseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, this, &Reconnection::fire);
    // Runs on the monotonic clock, which stands still while the computer sleeps.
    m_sleepGuard.setSingleShot(true);
    m_sleepGuard.setInterval(longestSleepSignal);
    QObject::connect(&m_sleepGuard, &QTimer::timeout, this, [this] {
        m_logger->info("no wake signal after the sleep signal: counting as awake");
        wake();
    });
    QObject::connect(m_sleepMonitor.get(), &Platform::SleepMonitor::aboutToSleep, this, &Reconnection::sleep);
    QObject::connect(m_sleepMonitor.get(), &Platform::SleepMonitor::wokeUp, this, &Reconnection::wake);
    QObject::connect(m_networkMonitor.get(), &Platform::NetworkMonitor::becameReachable, this, [this] {
        // Only an attempt that is wanted and not held back by sleep is brought forward, and the
        // waits after it restart from the shortest.
        if (m_pending && !m_asleep) {
            m_timer.stop();
            m_attempt = 0;
            m_logger->info("the network is back: reconnecting at once");
            fire();
        }
    });
}

Reconnection::~Reconnection() = default;

std::chrono::milliseconds Reconnection::waitBefore(int attempt, double spread)
{
    constexpr std::chrono::milliseconds longest = 60s;
    // The attempt >= 6 test keeps the shift small. Worked: attempt 3 is 8000 ms, or 9600 ms at
    // spread 1.2; attempt 5 at 1.2 is 38400 ms; attempt 6 at 1.2 would be 72000 ms and is cut to
    // 60000.
    const std::chrono::milliseconds base = attempt >= 6 ? longest : std::chrono::milliseconds(1000 << attempt);
    return std::min(std::chrono::milliseconds(std::llround(double(base.count()) * spread)), longest);
}

void Reconnection::schedule()
{
    m_pending = true;
    if (m_asleep) {
        return; // waking up tries at once
    }
    const auto wait = waitBefore(m_attempt, 0.8 + 0.4 * QRandomGenerator::global()->generateDouble());
    // The counter stops at 6, where the wait already reaches the minute cap, so it stays bounded
    // however long the broker stays away.
    m_attempt = std::min(m_attempt + 1, 6);
    m_logger->info("reconnecting in {:.1f} s", double(wait.count()) / 1000.0);
    m_timer.start(wait);
    updateNextAttempt();
}

void Reconnection::attemptNow()
{
    m_pending = true;
    if (!m_asleep) {
        m_timer.stop();
        fire();
    }
}

void Reconnection::cancel()
{
    m_timer.stop();
    updateNextAttempt();
    m_pending = false;
    m_attempt = 0;
    m_shortConnectionsInRow = 0;
    m_sinceConnectionMade.invalidate();
}

void Reconnection::connectionMade()
{
    m_timer.stop();
    updateNextAttempt();
    m_pending = false;
    m_sinceConnectionMade.start();
}

bool Reconnection::connectionLost()
{
    // An invalid timer, meaning no connection was made since the last loss or cancel, counts as
    // not short, and that resets the run.
    const bool shortLived = m_sinceConnectionMade.isValid() && !m_sinceConnectionMade.hasExpired(m_stableConnection.count());
    m_sinceConnectionMade.invalidate();
    m_shortConnectionsInRow = shortLived ? std::min(m_shortConnectionsInRow + 1, 2) : 0;
    // One short connection is a broker that restarted, which wants us back soon; short ones in
    // a row are two clients with one identifier, which must not evict each other every second.
    const bool repeated = m_shortConnectionsInRow >= 2;
    if (!repeated) {
        m_attempt = 0;
    }
    return repeated;
}

void Reconnection::fire()
{
    // Cleared before the signal, so a handler that calls schedule again leaves an attempt pending.
    m_pending = false;
    m_timer.stop();
    updateNextAttempt();
    m_logger->info("reconnecting");
    Q_EMIT attemptDue();
}

void Reconnection::sleep()
{
    m_asleep = true;
    m_timer.stop();
    updateNextAttempt();
    m_sleepGuard.start();
}

void Reconnection::wake()
{
    m_asleep = false;
    m_sleepGuard.stop();
    // With nothing pending there is no attempt to bring forward, so the wake is only reported.
    if (!m_pending) {
        Q_EMIT wokeUp();
    } else {
        // The attempt made now replaces the one a running wait would start: the two would
        // overlap when this one is slow to end.
        m_timer.stop();
        m_attempt = 0;
        m_logger->info("woke from sleep: reconnecting at once");
        fire();
    }
}

void Reconnection::updateNextAttempt()
{
    const QDateTime next = m_timer.isActive() ? QDateTime::currentDateTimeUtc().addMSecs(m_timer.remainingTime()) : QDateTime();
    // Skipping equal values keeps nextAttemptChanged from firing on a stop that finds the timer
    // already idle.
    if (next == m_nextAttempt) {
        return;
    }
    m_nextAttempt = next;
    Q_EMIT nextAttemptChanged();
}
