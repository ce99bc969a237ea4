/*
 * Converts Home Assistant's status to and from its text; parsing searches the three cases for an
 * exact match.
 */
#include "HomeAssistantStatus.h"

QString rawValue(HomeAssistantStatus status)
{
    switch (status) {
    case HomeAssistantStatus::unknown:
        return QStringLiteral("unknown");
    case HomeAssistantStatus::online:
        return QStringLiteral("online");
    case HomeAssistantStatus::offline:
        return QStringLiteral("offline");
    }
    Q_UNREACHABLE();
}

std::optional<HomeAssistantStatus> homeAssistantStatusFromRawValue(QStringView text)
{
    // "online" gives online; "ONLINE" gives nullopt.
    for (const auto status : {HomeAssistantStatus::unknown, HomeAssistantStatus::online, HomeAssistantStatus::offline}) {
        if (rawValue(status) == text) {
            return status;
        }
    }
    return std::nullopt;
}
