/*
 * Attaches one shared recording sink to each named spdlog logger for as long as a LogCapture
 * lives, so a test can read back what those loggers wrote. The constructor looks up each logger,
 * or creates it, and appends the sink. The destructor removes the sink from those loggers that
 * still exist. Every query goes through entries(), which copies the sink's list under its mutex,
 * so count() and contains() each work on one snapshot.
 */
#include "LogCapture.h"

#include "Logging.h"

#include <spdlog/spdlog.h>

namespace TestSupport {

class LogCapture::Sink : public spdlog::sinks::base_sink<std::mutex>
{
public:
    QStringList entries()
    {
        std::lock_guard lock(mutex_);
        return m_entries;
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        m_entries.clear();
    }

protected:
    // base_sink calls this with its mutex already held, so the list is appended without locking
    // again. entries() and clear() take that same mutex themselves.
    void sink_it_(const spdlog::details::log_msg &message) override
    {
        const auto level = spdlog::level::to_string_view(message.level);
        m_entries += QString::fromUtf8(level.data(), qsizetype(level.size())) + QStringLiteral(": ")
            + QString::fromUtf8(message.payload.data(), qsizetype(message.payload.size()));
    }
    // Entries live only in memory, so there is nothing to flush.
    void flush_() override { }

private:
    QStringList m_entries;
};

LogCapture::LogCapture(std::initializer_list<std::string> loggerNames)
    : m_sink(std::make_shared<Sink>())
    , m_loggerNames(loggerNames)
{
    for (const auto &name : m_loggerNames) {
        auto logger = spdlog::get(name);
        if (!logger) {
            // The program creates its loggers on first use; create it the same way now.
            logger = name == "MQTTService" ? Platform::Logging::namedLogger(name) : Platform::Logging::systemLogger(name);
        }
        logger->sinks().push_back(m_sink);
    }
}

LogCapture::~LogCapture()
{
    for (const auto &name : m_loggerNames) {
        if (auto logger = spdlog::get(name)) {
            std::erase(logger->sinks(), m_sink);
        }
    }
}

QStringList LogCapture::entries() const
{
    return m_sink->entries();
}

bool LogCapture::contains(const QString &text) const
{
    return count(text) > 0;
}

int LogCapture::count(const QString &text) const
{
    int n = 0;
    for (const QString &entry : entries()) {
        // An entry counts once, however often the text occurs in it.
        n += entry.contains(text) ? 1 : 0;
    }
    return n;
}

void LogCapture::clear()
{
    m_sink->clear();
}

} // namespace TestSupport
