/*
 * Admits entries until the limit and counts the rest; when the burst ends, one warning reports the
 * count and both counts reset.
 */
#include "LogBudget.h"

#include <spdlog/logger.h>

LogBudget::LogBudget(std::shared_ptr<spdlog::logger> logger, std::string what, int limit, QObject *parent)
    : QObject(parent)
    , m_logger(std::move(logger))
    , m_what(std::move(what))
    , m_limit(limit)
{
    QObject::connect(&m_burst, &Platform::Burst::ended, this, &LogBudget::burstEnded);
}

bool LogBudget::admit()
{
    m_burst.happened();
    if (m_written < m_limit) {
        ++m_written;
        return true;
    }
    // With a limit of 100, the 101st event of a burst lands here.
    ++m_leftOut;
    return false;
}

void LogBudget::burstEnded()
{
    if (m_leftOut > 0) {
        m_logger->warn("{} more {} in a burst were not logged", m_leftOut, m_what);
    }
    m_written = 0;
    m_leftOut = 0;
}
