/*
 * Checks AppState, which pairs an MQTT configuration with a connection status. Building one logs
 * nothing. Each status assignment emits mqttStatusChanged once and logs one info line with the old
 * and new case names, even when the status is unchanged. Assigning a configuration notifies
 * without logging. Equality compares configurations, passwords included, and then statuses,
 * including their associated values.
 */
#include "AppState.h"

#include "LogCapture.h"

#include "QtPrinting.h"

#include <gtest/gtest.h>

using Status = MQTTService::Status;
using Config = MQTTService::Config;

namespace {

// configA and configB differ only in host, so connected statuses built from them differ only in
// their associated value.
const Config configA{QStringLiteral("broker.local"), 1883, QStringLiteral("user"), QStringLiteral("secret")};
const Config configB{QStringLiteral("other.local"), 1883, QStringLiteral("user"), QStringLiteral("secret")};

} // namespace

TEST(AppStateTest, buildingLogsNothing)
{
    const TestSupport::LogCapture log({"AppState"});
    const AppState state(configA, Status::connecting());
    EXPECT_EQ(log.entries(), QStringList());
    EXPECT_EQ(state.mqttConfig(), configA);
    EXPECT_EQ(state.mqttStatus(), Status::connecting());
}

TEST(AppStateTest, everyStatusAssignmentIsLoggedWithTheOldAndNewTextForms)
{
    struct Case {
        Status before;
        Status after;
        QString line;
    };
    // The lines name only the cases, so connected-to-connected and error-to-error log the same
    // text whatever the values.
    const Case cases[] = {
        {Status::notConnected(), Status::connecting(), QStringLiteral("info: mqttStatus MQTTStatus .notConnected -> MQTTStatus .connecting")},
        {Status::notConnected(), Status::notConnected(), QStringLiteral("info: mqttStatus MQTTStatus .notConnected -> MQTTStatus .notConnected")},
        {Status::connected(configA), Status::connected(configB), QStringLiteral("info: mqttStatus MQTTStatus .connected -> MQTTStatus .connected")},
        {Status::error(MQTTService::Error::generic), Status::error(MQTTService::Error::notAuthorized), QStringLiteral("info: mqttStatus MQTTStatus .error -> MQTTStatus .error")},
    };
    for (const Case &c : cases) {
        AppState state(configA, c.before);
        int notified = 0;
        QObject::connect(&state, &AppState::mqttStatusChanged, [&] { ++notified; });
        // Made after construction, so the capture holds only the assignment's line.
        const TestSupport::LogCapture log({"AppState"});
        state.setMqttStatus(c.after);
        EXPECT_EQ(log.entries(), QStringList{c.line});
        EXPECT_EQ(state.mqttStatus(), c.after);
        EXPECT_EQ(notified, 1);
    }
}

TEST(AppStateTest, assigningTheConfigurationNotifiesAndLogsNothing)
{
    AppState state(configA, Status::notConnected());
    int notified = 0;
    QObject::connect(&state, &AppState::mqttConfigChanged, [&] { ++notified; });
    const TestSupport::LogCapture log({"AppState"});
    state.setMqttConfig(configB);
    EXPECT_EQ(state.mqttConfig(), configB);
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(log.entries(), QStringList());
}

TEST(AppStateTest, equalityComparesTheConfigurationsThenTheStatuses)
{
    Config otherPassword = configA;
    otherPassword.password = QStringLiteral("different");
    EXPECT_TRUE(AppState(configA, Status::connected(configA)) == AppState(configA, Status::connected(configA)));
    EXPECT_FALSE(AppState(configA, Status::connected(configA)) == AppState(configA, Status::connected(configB)));
    EXPECT_FALSE(AppState(configA, Status::notConnected()) == AppState(otherPassword, Status::notConnected()));
    // Two errors differ by their associated Error value alone.
    EXPECT_FALSE(AppState(configA, Status::error(MQTTService::Error::generic)) == AppState(configA, Status::error(MQTTService::Error::notAuthorized)));
}
