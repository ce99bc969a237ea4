#pragma once

#include "JsonText.h"

#include <QString>

// The availability topic name: "ON"/"OFF" go to its full topic, which the discovery names.
inline constexpr QStringView availabilityTopicName = u"state";

// Home Assistant's MQTT device discovery of this computer: the device, the origin and the
// ambient light, sleep state and system appearance sensors, then the availability that Home
// Assistant shares with all three.
OrderedJsonObject discoveryObject();
// "homeassistant/device/<machine identifier>/config".
QString discoveryTopic();
