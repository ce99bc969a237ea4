/*
 * Builds spdlog loggers on two shared sinks: standard error and, when available, the systemd
 * journal. Loggers are registered by name, so a later request for a name returns the first logger,
 * keeping its first sink and level.
 */
#include "Logging.h"

#include "ApplicationId.h"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/sinks/systemd_sink.h>
#include <spdlog/spdlog.h>

#include <cstdlib>

namespace Platform::Logging {

namespace {

std::shared_ptr<spdlog::logger> registered(const std::string &name, spdlog::sink_ptr sink, spdlog::level::level_enum level)
{
    if (auto existing = spdlog::get(name)) {
        return existing;
    }
    auto logger = std::make_shared<spdlog::logger>(name, std::move(sink));
    logger->set_level(level);
    spdlog::register_logger(logger);
    return logger;
}

spdlog::sink_ptr stderrSink()
{
    // Built once, on first use, and shared by every logger, so all lines go through one
    // thread-safe sink.
    static const auto sink = [] {
        auto s = std::make_shared<spdlog::sinks::stderr_sink_mt>();
        s->set_pattern("%Y-%m-%dT%H:%M:%S.%e%z %l %n : [Murvale] %v");
        return s;
    }();
    return sink;
}

spdlog::sink_ptr systemSink()
{
    static const spdlog::sink_ptr sink = []() -> spdlog::sink_ptr {
        // systemd sets JOURNAL_STREAM for a process whose output it connects to the journal;
        // without it, lines go to standard error.
        if (std::getenv("JOURNAL_STREAM") == nullptr) {
            return stderrSink();
        }
        auto s = std::make_shared<spdlog::sinks::systemd_sink_mt>(applicationId().toStdString(), true);
        s->set_pattern("[%n] %v");
        return s;
    }();
    return sink;
}

} // namespace

std::shared_ptr<spdlog::logger> namedLogger(const std::string &name)
{
    return registered(name, stderrSink(), spdlog::level::info);
}

std::shared_ptr<spdlog::logger> systemLogger(const std::string &category)
{
    return registered(category, systemSink(), spdlog::level::debug);
}

} // namespace Platform::Logging
