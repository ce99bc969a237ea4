/*
 * Maps command topics to actions. Each topic name has a raw value, a full topic is built from that
 * value, and commandTable keys each command by its full topic so the listener can find the command
 * for an arriving message. Every desktop action runs through attempt, which turns a thrown error
 * into a single log entry.
 */
#include "Command.h"

#include "ColorScheme.h"
#include "DisplayWaker.h"
#include "Logging.h"
#include "MachineIdentity.h"
#include "MQTTService.h"
#include "ScreenLocker.h"
#include "SystemSleep.h"

#include <QPointer>

#include <spdlog/logger.h>

namespace {

// The desktop cannot be asked twice in one command, and the user could not learn otherwise why
// nothing happened: one error entry naming the D-Bus error.
QCoro::Task<> attempt(QPointer<MQTTService> service, std::function<QCoro::Task<>()> action, const char *failure)
{
    try {
        co_await action();
    } catch (const std::exception &error) {
        // The service may be gone by the time the action fails; the logger is then taken by name
        // so that the failure is still recorded.
        if (service) {
            service->logCommandFailure(failure, error.what());
        } else {
            Platform::Logging::namedLogger("MQTTService")->error("{}: {}", failure, error.what());
        }
    }
}

QCoro::Task<> announceAgain(QPointer<MQTTService> service)
{
    // A service destroyed before this runs announces nothing.
    if (service) {
        co_await service->announceAgain();
    }
}

QCoro::Task<> toggleColorScheme()
{
    // Synchronous, but wrapped so that it fits the same asynchronous action shape as the D-Bus
    // calls.
    Platform::ColorScheme::toggle();
    co_return;
}

} // namespace

QString rawValue(Command::TopicName topicName)
{
    switch (topicName) {
    case Command::TopicName::sleep:
        return QStringLiteral("sleep");
    case Command::TopicName::lock:
        return QStringLiteral("lock");
    case Command::TopicName::wakeScreens:
        return QStringLiteral("wake-screens");
    case Command::TopicName::homeAssistantStatus:
        return QStringLiteral("status");
    case Command::TopicName::toggleSystemAppearance:
        return QStringLiteral("toggle-system-appearance");
    }
    // Reached only with a value outside the five enumerators.
    Q_UNREACHABLE();
}

std::optional<Command::TopicName> topicNameFromRawValue(QStringView text)
{
    using enum Command::TopicName;
    // A linear search over the five names: "wake-screens" gives wakeScreens, while "Wake-Screens"
    // or "wake_screens" gives nullopt.
    for (const auto topicName : {sleep, lock, wakeScreens, homeAssistantStatus, toggleSystemAppearance}) {
        if (rawValue(topicName) == text) {
            return topicName;
        }
    }
    return std::nullopt;
}

QString fullTopic(Command::TopicName topicName)
{
    // Home Assistant's status is the one topic outside this machine's space and becomes
    // "homeassistant/status"; every other name goes through the string overload, for example
    // "wake-screens" for wakeScreens.
    if (topicName == Command::TopicName::homeAssistantStatus) {
        return QStringLiteral("homeassistant/") + rawValue(topicName);
    }
    return fullTopic(rawValue(topicName));
}

const QHash<QString, Command> &commandTable()
{
    // A function-local static is initialized once, even when the first calls race, so every caller
    // shares the same table.
    static const QHash<QString, Command> table = [] {
        using enum Command::TopicName;
        const Command commands[] = {
            {sleep, 0, [](MQTTService &service) { return attempt(&service, &Platform::SystemSleep::suspend, "Failed to put the computer to sleep"); }},
            {lock, 0, [](MQTTService &service) { return attempt(&service, &Platform::ScreenLocker::lock, "Failed to lock the screen"); }},
            {wakeScreens, 1, [](MQTTService &service) { return attempt(&service, &Platform::DisplayWaker::wake, "Failed to wake the screens"); }},
            {toggleSystemAppearance, 0, [](MQTTService &service) { return attempt(&service, &toggleColorScheme, "Failed to toggle the system appearance"); }},
            {homeAssistantStatus, 0,
             [](MQTTService &service) -> QCoro::Task<> {
                 // Announced beside the listener, which goes on at once.
                 announceAgain(&service);
                 co_return;
             }},
        };
        QHash<QString, Command> byTopic;
        for (const Command &command : commands) {
            byTopic.insert(fullTopic(command.topicName), command);
        }
        return byTopic;
    }();
    return table;
}
