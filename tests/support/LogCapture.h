#pragma once

#include <QString>
#include <QStringList>

#include <spdlog/sinks/base_sink.h>

#include <memory>
#include <mutex>
#include <string>

namespace TestSupport {

// Records what the named loggers write while it lives ("error: Failed to connect: ...").
class LogCapture
{
public:
    // Captures the given loggers (by name, as the program creates them).
    explicit LogCapture(std::initializer_list<std::string> loggerNames);
    ~LogCapture();

    // Every entry as "<level>: <message>", level names as spdlog writes them (info, error, ...).
    QStringList entries() const;
    bool contains(const QString &text) const;
    int count(const QString &text) const;
    void clear();

private:
    class Sink;
    std::shared_ptr<Sink> m_sink;
    std::vector<std::string> m_loggerNames;
};

} // namespace TestSupport
