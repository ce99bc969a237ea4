/*
 * Checks commandTable() and the topic-name conversions against a local list of five commands. Each
 * full topic is "murvale/<machine id>/<raw value>", except Home Assistant's status, which is
 * "homeassistant/status". The table is keyed by that full topic and holds each command's QoS. Raw
 * values convert both ways only on an exact match, and topics that only resemble a command topic
 * are not in the table.
 */
#include "Command.h"
#include "MachineIdentity.h"

#include <gtest/gtest.h>

namespace {

struct Row {
    Command::TopicName topicName;
    const char *rawValue;
    int qos;
};

// Only wake-screens uses QoS 1; the others use 0.
const Row rows[] = {
    {Command::TopicName::sleep, "sleep", 0},
    {Command::TopicName::lock, "lock", 0},
    {Command::TopicName::wakeScreens, "wake-screens", 1},
    {Command::TopicName::homeAssistantStatus, "status", 0},
    {Command::TopicName::toggleSystemAppearance, "toggle-system-appearance", 0},
};

TEST(CommandTable, holdsEveryCommandUnderItsFullTopicWithItsQos)
{
    const auto &table = commandTable();
    // The sizes must match, so the table can hold no command missing from this list.
    ASSERT_EQ(table.size(), qsizetype(std::size(rows)));
    for (const Row &row : rows) {
        const QString topic = row.topicName == Command::TopicName::homeAssistantStatus
            ? QStringLiteral("homeassistant/status")
            : QStringLiteral("murvale/") + machineIdentifier() + u'/' + QString::fromLatin1(row.rawValue);
        EXPECT_EQ(fullTopic(row.topicName), topic);
        ASSERT_TRUE(table.contains(topic)) << qPrintable(topic);
        EXPECT_EQ(table.value(topic).topicName, row.topicName);
        EXPECT_EQ(table.value(topic).qos, row.qos) << qPrintable(topic);
    }
}

TEST(CommandTable, topicNamesConvertByExactRawValue)
{
    for (const Row &row : rows) {
        EXPECT_EQ(rawValue(row.topicName), QString::fromLatin1(row.rawValue));
        EXPECT_EQ(topicNameFromRawValue(QString::fromLatin1(row.rawValue)), row.topicName);
    }
    // Different case, a trailing space, an underscore, a full topic and an empty string all give
    // no topic name.
    for (const char *other : {"Sleep", "sleep ", "wake_screens", "homeassistant/status", ""}) {
        EXPECT_FALSE(topicNameFromRawValue(QString::fromLatin1(other)).has_value()) << other;
    }
}

TEST(CommandTable, matchesTopicsExactly)
{
    const auto &table = commandTable();
    const QString id = machineIdentifier();
    // "murvale/<id>/status" is refused because the status command is stored only under
    // homeassistant/status.
    for (const QString &near : {QStringLiteral("murvale/%1/Sleep").arg(id), QStringLiteral("murvale/%1/sleep/").arg(id),
                                QStringLiteral("murvale/other-%1/sleep").arg(id), QStringLiteral("homeassistant/status/"),
                                QStringLiteral("murvale/%1/status").arg(id)}) {
        EXPECT_FALSE(table.contains(near)) << qPrintable(near);
    }
}

} // namespace
