#pragma once

#include "Burst.h"

#include <QObject>

#include <memory>
#include <string>

namespace spdlog {
class logger;
}

// Bounds what a burst of like events writes to the log, so that a flood cannot fill the
// journal: the first `limit` entries of a burst are written, the others only counted, and once
// the burst is over one warning says how many were left out.
class LogBudget : public QObject
{
    Q_OBJECT

public:
    // `what` names the entries in that warning ("entries about publishes").
    LogBudget(std::shared_ptr<spdlog::logger> logger, std::string what, int limit, QObject *parent = nullptr);

    // Whether to write the entry of one more event.
    bool admit();

private:
    void burstEnded();

    const std::shared_ptr<spdlog::logger> m_logger;
    const std::string m_what;
    const int m_limit;
    int m_written = 0;
    qint64 m_leftOut = 0;
    Platform::Burst m_burst{std::chrono::seconds(1), std::chrono::minutes(1)};
};
