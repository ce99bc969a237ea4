#pragma once

#include "MQTTService.h"

#include <QObject>

#include "Coroutines.h"

#include <memory>

namespace spdlog {
class logger;
}

// The broker settings as the user stored them: the settings file ("mqttConfig") holds all but
// the password, which the keyring keeps. The one place that reads and writes them.
class BrokerSettings : public QObject
{
    Q_OBJECT
    Q_PROPERTY(MQTTService::Config config READ config NOTIFY configChanged)
    Q_PROPERTY(KeyringProblem keyringProblem READ keyringProblem NOTIFY keyringProblemChanged)

public:
    enum class KeyringProblem {
        none,
        // The keyring is there but did not give the password: it is unknown.
        unreadable,
        // The keyring did not take the password: it lasts only until the program quits.
        unwritable,
    };
    Q_ENUM(KeyringProblem)

    enum class PasswordLoad {
        loaded,
        // The keyring is there but could not be read; keyringProblem() says so.
        unreadable,
        // The user gave settings of their own meanwhile (typed, or connected with them): they
        // are newer than what was being loaded, which changes nothing.
        overtaken,
    };

    // Reads the settings file at once (a value that does not decode is logged and left as it
    // is); the keyring only when the password is loaded.
    explicit BrokerSettings(QObject *parent = nullptr);
    ~BrokerSettings() override;

    // The stored settings, with the password once it is loaded; the defaults when nothing usable
    // is stored.
    const MQTTService::Config &config() const { return m_config; }
    // Nothing usable stored, or stored values equal to the defaults: a first run, whatever an
    // older keyring entry holds.
    bool isDefault() const { return m_config == MQTTService::Config(); }
    KeyringProblem keyringProblem() const { return m_keyringProblem; }

    // Takes the password from the keyring, unless the settings file holds one (settings from
    // before the keyring) or the defaults are stored. A desktop without any Secret Service
    // cannot have stored one: the password stays empty.
    QCoro::Task<PasswordLoad> loadPassword();
    // The keyring first (an empty password removes its entry: an empty one is never written,
    // which on a fresh desktop would ask the user to create a keyring), then the settings file,
    // which never holds the password. Once the file has them the settings are stored whole.
    // A keyring that fails is logged and keyringProblem() says so; the password is then kept
    // for this run only.
    QCoro::Task<> store(MQTTService::Config config);

    // The user is giving settings of their own: a password that the keyring gives later no
    // longer changes the settings, and its load ends overtaken.
    void overtakeLoad();
    // The user connects, and store() keeps those settings once the connect has returned: as
    // overtakeLoad(), and what the keyring said before no longer stands until the store tells.
    void aboutToStore();

Q_SIGNALS:
    void configChanged();
    void keyringProblemChanged();

private:
    void setConfig(const MQTTService::Config &config);
    void setKeyringProblem(KeyringProblem problem);

    const std::shared_ptr<spdlog::logger> m_logger;
    MQTTService::Config m_config;
    KeyringProblem m_keyringProblem = KeyringProblem::none;
    // Counts the stores begun: an older store that a newer one overtook changes nothing.
    quint64 m_stores = 0;
    // Counts the times the user gave settings: a load they overtook changes nothing.
    quint64 m_overtakings = 0;
};
