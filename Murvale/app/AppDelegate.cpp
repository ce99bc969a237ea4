#include "AppDelegate.h"

#include "AppState.h"
#include "BrokerSettings.h"

#include <QPointer>

namespace {

QCoro::Task<> disconnectThenConfirm(QPointer<AppDelegate> delegate, QPointer<MQTTService> service)
{
    if (service) {
        co_await service->disconnect();
    }
    if (delegate) {
        Q_EMIT delegate->terminationConfirmed();
    }
}

} // namespace

AppDelegate::AppDelegate(QObject *parent)
    : QObject(parent)
    , m_brokerSettings(new BrokerSettings(this))
    , m_mqttService(new MQTTService(m_brokerSettings->config(), this))
{
    connect(m_brokerSettings, &BrokerSettings::configChanged, this, &AppDelegate::appStateChanged);
    connect(m_mqttService, &MQTTService::statusChanged, this, &AppDelegate::appStateChanged);
    connect(m_mqttService, &MQTTService::nextAttemptTimeChanged, this, &AppDelegate::appStateChanged);
}

AppDelegate::~AppDelegate() = default;

std::unique_ptr<AppState> AppDelegate::appState() const
{
    // The stored settings rather than the service's own copy: the password joins them once the
    // keyring gives it, after the service was made.
    return std::make_unique<AppState>(m_brokerSettings->config(), m_mqttService->status(), m_mqttService->nextAttemptTime());
}

void AppDelegate::applicationDidFinishLaunching()
{
    if (qEnvironmentVariable("XCODE_RUNNING_FOR_PREVIEWS") == QLatin1String("1")) {
        return;
    }
    // Decided on the settings file alone: an old keyring entry makes no settings.
    if (m_brokerSettings->isDefault()) {
        showSettingsWindow();
        return;
    }
    connectWithStoredSettings(this);
}

QCoro::Task<> AppDelegate::connectWithStoredSettings(QPointer<AppDelegate> delegate)
{
    const BrokerSettings::PasswordLoad load = co_await delegate->m_brokerSettings->loadPassword();
    if (!delegate || delegate->m_terminating) {
        co_return;
    }
    switch (load) {
    case BrokerSettings::PasswordLoad::loaded:
        // Reports only through the service's status; the service ends it if it goes first.
        delegate->m_mqttService->connect(delegate->m_brokerSettings->config());
        break;
    case BrokerSettings::PasswordLoad::unreadable:
        // The settings window says why; the user gives the password there.
        delegate->showSettingsWindow();
        break;
    case BrokerSettings::PasswordLoad::overtaken:
        // The user connected from the settings window meanwhile.
        break;
    }
}

void AppDelegate::applicationShouldTerminate()
{
    if (m_terminating) {
        return;
    }
    m_terminating = true;
    disconnectThenConfirm(this, m_mqttService);
}

QCoro::Task<> AppDelegate::publishSleepState(QPointer<MQTTService> service, QString state)
{
    try {
        if (service) {
            co_await service->publishSystemSleepState(state);
        }
    } catch (const std::exception &) {
        // The service has logged it; nothing more to do before sleep or after wake.
    }
}

QCoro::Task<> AppDelegate::systemWillSleep()
{
    return publishSleepState(m_mqttService, QStringLiteral("sleep"));
}

QCoro::Task<> AppDelegate::systemDidWake()
{
    return publishSleepState(m_mqttService, QStringLiteral("awake"));
}

void AppDelegate::showSettingsWindow()
{
    Q_EMIT settingsWindowRequested();
}
