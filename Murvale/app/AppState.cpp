/*
 * Holds a snapshot of the service's configuration, status and next attempt time, logs each status
 * assignment, and works out from that snapshot and the status before it whether the service's own
 * retries are still going on.
 */
#include "AppState.h"

#include "Logging.h"

AppState::AppState(const MQTTService::Config &mqttConfig, const MQTTService::Status &mqttStatus, const QDateTime &nextAttemptTime, QObject *parent)
    : QObject(parent)
    , m_logger(Platform::Logging::systemLogger("AppState"))
    , m_mqttConfig(mqttConfig)
    , m_mqttStatus(mqttStatus)
    , m_nextAttemptTime(nextAttemptTime)
{
}

AppState::~AppState() = default;

void AppState::setMqttConfig(const MQTTService::Config &mqttConfig)
{
    m_mqttConfig = mqttConfig;
    Q_EMIT mqttConfigChanged();
}

void AppState::setMqttStatus(const MQTTService::Status &mqttStatus)
{
    const MQTTService::Status old = m_mqttStatus;
    m_mqttStatus = mqttStatus;
    Q_EMIT mqttStatusChanged();
    // The old value is copied first because the member is overwritten before the log line is
    // written.
    m_logger->info("mqttStatus {} -> {}", old.description(), this->mqttStatus().description());
}

bool AppState::retriesGoOn(bool wentOn, const std::optional<MQTTService::Status> &statusBefore) const
{
    if (m_nextAttemptTime.isValid()) {
        return true;
    }
    if (!wentOn) {
        return false;
    }
    switch (m_mqttStatus.kind()) {
    case MQTTService::Status::Case::connecting:
        return true;
    // Example: a retry wait has just expired, so nextAttemptTime is invalid while the status is
    // still error. With wentOn true and an error status before, this gives true. If the status
    // before was connecting, the attempt has failed and this gives false.
    case MQTTService::Status::Case::error:
        // The clock has just run out, and the attempt follows at once; after an attempt, an
        // error without a next one ends the attempts.
        return statusBefore && statusBefore->kind() == MQTTService::Status::Case::error;
    case MQTTService::Status::Case::connected:
    case MQTTService::Status::Case::notConnected:
        return false;
    }
    Q_UNREACHABLE();
}

bool operator==(const AppState &lhs, const AppState &rhs)
{
    // nextAttemptTime takes no part in equality.
    return lhs.mqttConfig() == rhs.mqttConfig() && lhs.mqttStatus() == rhs.mqttStatus();
}
