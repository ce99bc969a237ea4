#pragma once

#include "MQTTService.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include "Coroutines.h"

#include <memory>
#include <optional>

class AppState;

namespace spdlog {
class logger;
}

// The program's delegate: owns the one MQTTService of the process, makes the launch decision
// (settings window on first run, else connect), disconnects before the program ends, and
// publishes the computer's sleep state.
class AppDelegate : public QObject
{
    Q_OBJECT

public:
    // The broker settings stored under "mqttConfig" in the user's settings; none when nothing
    // usable is stored (a failure to decode is logged, the stored data left as it is).
    static std::optional<MQTTService::Config> storedConfig();
    // The stored settings, or the default ones. A stored configuration without a password takes
    // the one in the Secret Service; a Secret Service that cannot be read is logged and the
    // password stays empty for this run.
    static QCoro::Task<MQTTService::Config> loadConfig();

    explicit AppDelegate(const MQTTService::Config &config, QObject *parent = nullptr);
    ~AppDelegate() override;

    MQTTService *mqttService() const { return m_mqttService; }
    // A new view model of the service's configuration and status on every call.
    std::unique_ptr<AppState> appState() const;

    // Opens the settings window on first run (default settings), else connects. Does nothing
    // when XCODE_RUNNING_FOR_PREVIEWS is "1".
    void applicationDidFinishLaunching();
    // Disconnects (the service says "OFF" first) and then confirms, whatever the outcome.
    void applicationShouldTerminate();
    // Publish "sleep" / "awake"; a failed publish only ends the task. Each may be awaited or
    // left to run.
    QCoro::Task<> systemWillSleep();
    QCoro::Task<> systemDidWake();

public Q_SLOTS:
    void showSettingsWindow();

Q_SIGNALS:
    // The settings window should open, or come to the front.
    void settingsWindowRequested();
    // The service has disconnected after applicationShouldTerminate(): the program may end.
    void terminationConfirmed();

private:
    static QCoro::Task<> publishSleepState(QPointer<MQTTService> service, QString state);

    MQTTService *m_mqttService;
    bool m_terminating = false;
};
