/*
 * Gives each MQTT status case a fixed text form, and compares two statuses by case first, then by
 * the data that case carries.
 */
#include "MQTTService.h"

QString MQTTService::Status::description() const
{
    switch (m_case) {
    case Case::error:
        return QStringLiteral("MQTTStatus .error");
    case Case::connected:
        return QStringLiteral("MQTTStatus .connected");
    case Case::notConnected:
        return QStringLiteral("MQTTStatus .notConnected");
    case Case::connecting:
        return QStringLiteral("MQTTStatus .connecting");
    }
    Q_UNREACHABLE();
}

bool operator==(const MQTTService::Status &a, const MQTTService::Status &b)
{
    if (a.m_case != b.m_case) {
        return false;
    }
    // Only error carries an error and only connected a configuration; the other cases are equal as
    // soon as the cases match.
    switch (a.m_case) {
    case MQTTService::Status::Case::error:
        return a.m_error == b.m_error;
    case MQTTService::Status::Case::connected:
        return a.m_config == b.m_config;
    default:
        return true;
    }
}
