/*
 * Reads the broker settings from QSettings when constructed, adds the password from the keyring
 * when asked, and stores new settings to the keyring first and then to the file. Two counters
 * guard the asynchronous steps: m_overtakings makes a load that the user's own settings overtook
 * end without effect, and m_stores lets only the newest store write the file and the config.
 */
#include "BrokerSettings.h"

#include "Logging.h"
#include "PasswordStore.h"

#include <QPointer>
#include <QSettings>
#include <QStringDecoder>

namespace {

const QString settingsKey = QStringLiteral("mqttConfig");

bool isUtf8(const QByteArray &data)
{
    // Decodes the whole array statelessly. The text is discarded, and hasError tells whether any
    // byte sequence was not valid UTF-8.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8(data);
    return !utf8.hasError();
}

} // namespace

BrokerSettings::BrokerSettings(QObject *parent)
    : QObject(parent)
    , m_logger(Platform::Logging::systemLogger("BrokerSettings"))
{
    const QVariant stored = QSettings().value(settingsKey);
    // Only bytes count as stored settings; a value of another type is as good as none.
    if (stored.typeId() != QMetaType::QByteArray) {
        return;
    }
    const QByteArray data = stored.toByteArray();
    try {
        // On a throw m_config keeps its defaults, so isDefault() holds and launching opens the
        // settings window.
        m_config = MQTTService::Config::fromJson(data);
    } catch (const std::exception &error) {
        // Only the reason, never the stored text: whatever shape it is in, it may hold the
        // password, and no masking can find a password in text that is not well-formed JSON.
        m_logger->error("Failed to decode config data with error: {}",
                        isUtf8(data) ? QString::fromUtf8(error.what()) : QStringLiteral("JSONData cannot be converted to UTF8 string"));
    }
}

BrokerSettings::~BrokerSettings() = default;

QCoro::Task<BrokerSettings::PasswordLoad> BrokerSettings::loadPassword()
{
    if (isDefault() || !m_config.password.isEmpty()) {
        co_return PasswordLoad::loaded;
    }
    // Copied before the suspension: this object may be destroyed while the keyring is read, so
    // only self and these local copies are used until self is checked.
    const QPointer<BrokerSettings> self = this;
    const std::shared_ptr<spdlog::logger> logger = m_logger;
    const quint64 overtakings = m_overtakings;
    QString password;
    QString failure;
    try {
        password = co_await Platform::PasswordStore().readPassword();
    } catch (const Platform::PasswordStoreError &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!failure.isEmpty()) {
        // The local logger is used before the self check, so a keyring failure is reported even
        // when the object is gone or the load was overtaken.
        logger->error("Cannot read the broker password from the keyring, so not connecting without it: {}", failure);
    }
    // Example: the load starts with m_overtakings at 0, the user types, overtakeLoad makes it 1,
    // so the password that was read is dropped.
    if (!self || overtakings != self->m_overtakings) {
        co_return PasswordLoad::overtaken;
    }
    if (!failure.isEmpty()) {
        setKeyringProblem(KeyringProblem::unreadable);
        co_return PasswordLoad::unreadable;
    }
    MQTTService::Config config = m_config;
    config.password = password;
    setConfig(config);
    co_return PasswordLoad::loaded;
}

void BrokerSettings::overtakeLoad()
{
    ++m_overtakings;
}

void BrokerSettings::aboutToStore()
{
    overtakeLoad();
    setKeyringProblem(KeyringProblem::none);
}

QCoro::Task<> BrokerSettings::store(MQTTService::Config config)
{
    const QPointer<BrokerSettings> self = this;
    const std::shared_ptr<spdlog::logger> logger = m_logger;
    // A store also overtakes any load in flight, so a late keyring password cannot replace the
    // settings being stored.
    overtakeLoad();
    // Example: stores 1 and 2 both await the keyring; when store 1 resumes, m_stores is 2, so only
    // store 2 writes the file and the config.
    const quint64 generation = ++m_stores;
    bool kept = true;
    try {
        if (config.password.isEmpty()) {
            co_await Platform::PasswordStore().removePassword();
        } else {
            co_await Platform::PasswordStore().writePassword(config.password);
        }
    } catch (const Platform::PasswordStoreError &error) {
        kept = false;
        if (config.password.isEmpty()) {
            logger->error("Failed to remove the old password from the keyring: {}", error.what());
        } else {
            logger->error("Failed to store the password in the keyring: {}", error.what());
        }
    }
    // A newer store has written, or will write, the file after this one.
    if (!self || generation != self->m_stores) {
        co_return;
    }
    MQTTService::Config stored = config;
    stored.password.clear();
    QSettings().setValue(settingsKey, stored.toJson());
    setConfig(config);
    setKeyringProblem(kept ? KeyringProblem::none : KeyringProblem::unwritable);
}

void BrokerSettings::setConfig(const MQTTService::Config &config)
{
    if (config == m_config) {
        return;
    }
    m_config = config;
    Q_EMIT configChanged();
}

void BrokerSettings::setKeyringProblem(KeyringProblem problem)
{
    if (problem == m_keyringProblem) {
        return;
    }
    m_keyringProblem = problem;
    Q_EMIT keyringProblemChanged();
}
