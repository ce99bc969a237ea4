#pragma once

#include <QString>

#include <memory>
#include <string>

#include <spdlog/fmt/fmt.h>
#include <spdlog/logger.h>

template<>
struct fmt::formatter<QString> : fmt::formatter<std::string_view> {
    template<typename FormatContext>
    auto format(const QString &text, FormatContext &ctx) const
    {
        const QByteArray utf8 = text.toUtf8();
        return fmt::formatter<std::string_view>::format(std::string_view(utf8.constData(), utf8.size()), ctx);
    }
};

namespace Platform::Logging {

// A named logger writing one line per message to standard error: time stamp, level, name,
// module, message. Notice entries are written at info level.
std::shared_ptr<spdlog::logger> namedLogger(const std::string &name);

// The system log of one category: the journal when our standard error already goes there
// (started by systemd or a desktop that runs apps as systemd units), else standard error.
std::shared_ptr<spdlog::logger> systemLogger(const std::string &category);

} // namespace Platform::Logging
