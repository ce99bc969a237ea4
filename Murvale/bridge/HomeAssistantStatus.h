#pragma once

#include <QString>

#include <optional>

// Home Assistant's availability as the bridge models it.
enum class HomeAssistantStatus {
    unknown,
    online,
    offline,
};

QString rawValue(HomeAssistantStatus status);
// Exactly one of the three raw texts (case-sensitive) gives its case.
std::optional<HomeAssistantStatus> homeAssistantStatusFromRawValue(QStringView rawValue);
