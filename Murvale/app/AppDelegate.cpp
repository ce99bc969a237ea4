#include "AppDelegate.h"

#include "AppState.h"
#include "Logging.h"
#include "PasswordStore.h"

#include <QPointer>
#include <QRegularExpression>
#include <QSettings>
#include <QStringDecoder>

namespace {

std::shared_ptr<spdlog::logger> logger()
{
    return Platform::Logging::systemLogger("AppDelegate");
}

// The stored text as it stands, but for the value of a "password" member: the log keeps no secret.
QString withoutPassword(QString text)
{
    static const QRegularExpression password(QStringLiteral(R"re(("password"\s*:\s*)"(?:[^"\\]|\\.)*")re"));
    return text.replace(password, QStringLiteral(R"re(\1"*")re"));
}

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

std::optional<MQTTService::Config> AppDelegate::storedConfig()
{
    const QVariant stored = QSettings().value(QStringLiteral("mqttConfig"));
    // Only bytes count as stored settings; a value of another type is as good as none.
    if (stored.typeId() != QMetaType::QByteArray) {
        return std::nullopt;
    }
    const QByteArray data = stored.toByteArray();
    try {
        return MQTTService::Config::fromJson(data);
    } catch (const std::exception &) {
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = utf8.decode(data);
        logger()->error("Failed to decode config data with error: {}",
                        utf8.hasError() ? QStringLiteral("JSONData cannot be converted to UTF8 string") : withoutPassword(text));
        return std::nullopt;
    }
}

QCoro::Task<MQTTService::Config> AppDelegate::loadConfig()
{
    std::optional<MQTTService::Config> config = storedConfig();
    if (!config) {
        co_return MQTTService::Config();
    }
    // The password lives in the Secret Service; an older stored one is still used as it is.
    if (config->password.isEmpty()) {
        try {
            config->password = co_await Platform::PasswordStore().readPassword();
        } catch (const Platform::PasswordStoreError &error) {
            logger()->error("Cannot read the broker password from the Secret Service, connecting without one: {}", error.what());
        }
    }
    co_return *config;
}

AppDelegate::AppDelegate(const MQTTService::Config &config, QObject *parent)
    : QObject(parent)
    , m_mqttService(new MQTTService(config, this))
{
}

AppDelegate::~AppDelegate() = default;

std::unique_ptr<AppState> AppDelegate::appState() const
{
    return std::make_unique<AppState>(m_mqttService->currentConfig(), m_mqttService->status());
}

void AppDelegate::applicationDidFinishLaunching()
{
    if (qEnvironmentVariable("XCODE_RUNNING_FOR_PREVIEWS") == QLatin1String("1")) {
        return;
    }
    const MQTTService::Config config = m_mqttService->currentConfig();
    if (config == MQTTService::Config()) {
        showSettingsWindow();
        return;
    }
    // Reports only through the service's status; the service ends it if it goes first.
    m_mqttService->connect(config);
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
