#pragma once

#include "MQTTService.h"

#include <QDateTime>
#include <QObject>

#include <memory>
#include <optional>

namespace spdlog {
class logger;
}

// The view model the views read: the service's configuration and connection status at the
// moment it was made. The views get a fresh one from the delegate whenever the service changes.
class AppState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(MQTTService::Config mqttConfig READ mqttConfig WRITE setMqttConfig NOTIFY mqttConfigChanged)
    Q_PROPERTY(MQTTService::Status mqttStatus READ mqttStatus WRITE setMqttStatus NOTIFY mqttStatusChanged)
    Q_PROPERTY(QDateTime nextAttemptTime READ nextAttemptTime CONSTANT)

public:
    // `nextAttemptTime`: when the service will next try to connect by itself; invalid for never.
    AppState(const MQTTService::Config &mqttConfig, const MQTTService::Status &mqttStatus, const QDateTime &nextAttemptTime = {}, QObject *parent = nullptr);
    ~AppState() override;

    MQTTService::Config mqttConfig() const { return m_mqttConfig; }
    void setMqttConfig(const MQTTService::Config &mqttConfig);

    MQTTService::Status mqttStatus() const { return m_mqttStatus; }
    // Logs every assignment, also of the value it already holds.
    void setMqttStatus(const MQTTService::Status &mqttStatus);

    QDateTime nextAttemptTime() const { return m_nextAttemptTime; }

    // Whether the service's own attempts go on in this state, given the status before it and
    // whether they went on then: an attempt waits on the clock, or one that such a wait started
    // is under way, or a wait has just run out and its attempt starts. Views that show the
    // attempts keep their layout for as long as this holds.
    bool retriesGoOn(bool wentOn, const std::optional<MQTTService::Status> &statusBefore) const;

    // The configurations first, the statuses only when those are equal.
    friend bool operator==(const AppState &, const AppState &);

Q_SIGNALS:
    void mqttConfigChanged();
    void mqttStatusChanged();

private:
    const std::shared_ptr<spdlog::logger> m_logger;
    MQTTService::Config m_mqttConfig;
    MQTTService::Status m_mqttStatus;
    const QDateTime m_nextAttemptTime;
};
