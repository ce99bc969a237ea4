/*
 * Implements the burst detector with two single-shot timers, both leading to end(), which stops
 * them both and emits ended().
 */
#include "Burst.h"

namespace Platform {

Burst::Burst(std::chrono::milliseconds quiet, std::chrono::milliseconds longest, QObject *parent)
    : QObject(parent)
{
    m_quiet.setSingleShot(true);
    m_quiet.setInterval(quiet);
    m_longest.setSingleShot(true);
    m_longest.setInterval(longest);
    QObject::connect(&m_quiet, &QTimer::timeout, this, &Burst::end);
    QObject::connect(&m_longest, &QTimer::timeout, this, &Burst::end);
}

void Burst::happened()
{
    // Only a burst's first event starts it, so a steady stream of events still ends at `longest`
    // after that first one.
    if (!m_longest.isActive()) {
        m_longest.start();
    }
    m_quiet.start();
}

void Burst::end()
{
    m_quiet.stop();
    m_longest.stop();
    Q_EMIT ended();
}

} // namespace Platform
