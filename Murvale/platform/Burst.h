#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>

namespace Platform {

// Tells when a burst of events is over: `quiet` after its last event, or `longest` after its
// first, whichever comes first (so an endless burst is still reported now and then). Its timers
// run only during a burst; idle, it costs nothing.
class Burst : public QObject
{
    Q_OBJECT

public:
    Burst(std::chrono::milliseconds quiet, std::chrono::milliseconds longest, QObject *parent = nullptr);

    // One event of the burst under way, or the first of a new one.
    void happened();
    bool isUnderWay() const { return m_longest.isActive(); }

Q_SIGNALS:
    void ended();

private:
    void end();

    QTimer m_quiet;
    QTimer m_longest;
};

} // namespace Platform
