#pragma once

#include "MQTTService.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include "Coroutines.h"

#include <memory>

class AppState;
class BrokerSettings;

namespace spdlog {
class logger;
}

// The program's delegate: owns the stored broker settings and the one MQTTService of the
// process, makes the launch decision (settings window on first run, else connect once the
// keyring has given the password), disconnects before the program ends, and publishes the
// computer's sleep state.
class AppDelegate : public QObject
{
    Q_OBJECT

public:
    // Reads the settings file now and makes the service with what it holds; the keyring is
    // read at launch, without holding anything else up.
    explicit AppDelegate(QObject *parent = nullptr);
    ~AppDelegate() override;

    MQTTService *mqttService() const { return m_mqttService; }
    BrokerSettings *brokerSettings() const { return m_brokerSettings; }
    // A new view model on every call: the stored settings, the service's status and its next
    // attempt of its own.
    std::unique_ptr<AppState> appState() const;

    // Opens the settings window on first run (default settings), else connects once the
    // password is read; a keyring that cannot be read opens the settings window instead, since
    // connecting without the password would only be refused. A password that comes after the
    // user typed or connected in the settings window starts nothing. Does nothing when
    // XCODE_RUNNING_FOR_PREVIEWS is "1".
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
    // What appState() gives has changed.
    void appStateChanged();
    // The service has disconnected after applicationShouldTerminate(): the program may end.
    void terminationConfirmed();

private:
    static QCoro::Task<> publishSleepState(QPointer<MQTTService> service, QString state);
    static QCoro::Task<> connectWithStoredSettings(QPointer<AppDelegate> delegate);

    BrokerSettings *m_brokerSettings;
    MQTTService *m_mqttService;
    bool m_terminating = false;
};
