#pragma once

#include "Coroutines.h"

#include <QHash>
#include <QString>

#include <functional>
#include <optional>

class MQTTService;

// One thing the computer does when a message arrives on a command topic.
struct Command {
    enum class TopicName {
        sleep,
        lock,
        wakeScreens,
        homeAssistantStatus,
        toggleSystemAppearance,
    };

    TopicName topicName;
    // The QoS the command listener subscribes with.
    int qos = 0;
    // Runs on the main thread. Asynchronous because the desktop's services answer over D-Bus;
    // never throws: a failure is logged once and the command has no effect.
    std::function<QCoro::Task<>(MQTTService &)> perform;
};

QString rawValue(Command::TopicName topicName);
// Exact, case-sensitive match against the five raw values.
std::optional<Command::TopicName> topicNameFromRawValue(QStringView rawValue);
// homeassistant/status for Home Assistant's status, murvale/<machine identifier>/<raw value> else.
QString fullTopic(Command::TopicName topicName);

// Every command keyed by its full topic; built once, on first use, and never changed.
const QHash<QString, Command> &commandTable();
