#pragma once

#include "MQTTService.h"

#include <QDateTime>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "Coroutines.h"

#include <functional>
#include <optional>

class AppState;
class BrokerSettings;
class DisclosureSection;
class LaunchAtLoginToggle;
class MessageLabel;
class QLineEdit;
class QPushButton;
class StatusView;

// The content of the settings window: the launch-at-login switch and the broker section, whose
// header shows the connection status and whose form connects, disconnects and stores the broker
// settings. It reaches the service only through the two actions it is made with, and learns of
// the service's configuration and status from the AppState it is given at each change. Only
// the user's own Connect, while it waits, takes the form away: the service's attempts of its
// own leave it as the user has it, and can be stopped with "Disconnect".
class SettingsView : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(bool isFormExpanded READ isFormExpanded WRITE setFormExpanded NOTIFY formExpandedChanged)
    Q_PROPERTY(bool launchAtLogin READ launchAtLogin NOTIFY launchAtLoginChanged)

public:
    // Each returns when the service's connect or disconnect has ended; neither throws.
    using ConnectAction = std::function<QCoro::Task<>(MQTTService::Config)>;
    using DisconnectAction = std::function<QCoro::Task<>()>;

    // Stores the settings with `brokerSettings` (none: stores nothing) and says what goes wrong
    // with its keyring; what the user types or connects with overtakes a password that the
    // keyring has yet to give.
    SettingsView(ConnectAction connectAction, DisconnectAction disconnectAction, BrokerSettings *brokerSettings, bool launchAtLogin,
                 QWidget *parent = nullptr);
    ~SettingsView() override;

    bool isFormExpanded() const;
    void setFormExpanded(bool expanded);
    bool launchAtLogin() const;

    // The form's settings when the host and the port are given, else none with the messages set.
    std::optional<MQTTService::Config> validatedConfig();
    // Copies the configuration into the fields; the messages and the expansion stay.
    void loadFields(const MQTTService::Config &config);
    // Collapses the section once connected, opens it for every other status.
    void updateFormExpansion(const MQTTService::Status &status);
    // Validates, connects, and once the connect has returned, whatever its outcome, stores the
    // settings: the password in the keyring, the rest in the settings file. The form is locked
    // while the connect waits; after a failure the keyboard goes back where it was (to the
    // password when the broker refused it). Returns at once.
    void connectAndSave();
    // Disconnects; returns at once.
    void disconnectFromBroker();

public Q_SLOTS:
    // The service's configuration and status now. The first call fills the fields and sets the
    // expansion; later ones do so only for what changed, so a status change alone never
    // overwrites what the user typed.
    void setAppState(const AppState &appState);

Q_SIGNALS:
    void formExpandedChanged(bool isFormExpanded);
    void launchAtLoginChanged(bool launchAtLogin);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    static QCoro::Task<> connectTask(QPointer<SettingsView> view);
    static QCoro::Task<> disconnectTask(DisconnectAction disconnect);

    QWidget *buildHeader();
    QWidget *buildForm();
    // The status, the messages, the form's lock and the offer to disconnect, as they stand.
    void showStatus();
    void showPort();
    void showKeyringProblem();
    // Whether the service is trying to connect: an attempt under way or its own attempts going on.
    bool isTrying() const;
    // Offers Disconnect while the section is folded or the service is trying; the keyboard goes
    // on to the form when the button it is on goes.
    void showDisconnect();
    void userConnectEnded();

    const ConnectAction m_connect;
    const DisconnectAction m_disconnect;
    const QPointer<BrokerSettings> m_brokerSettings;

    std::optional<MQTTService::Config> m_config;
    // What the user's Connect stores: its arrival changes nothing in the form.
    std::optional<MQTTService::Config> m_storing;
    std::optional<MQTTService::Status> m_status;
    QDateTime m_nextAttemptTime;
    // The service's own attempts go on: the layout stays as it is from one to the next.
    bool m_retrying = false;
    std::optional<qint64> m_port;
    // The user's own Connect waits for the service.
    bool m_userConnecting = false;
    // The user's last Connect failed, and no connection was made or ended since: the service's
    // further attempts are of those same settings.
    bool m_userConnectFailed = false;
    // Where the keyboard was when the user pressed Connect.
    QPointer<QWidget> m_focusBeforeConnect;
    // Counts down to the next attempt while the window shows.
    QTimer m_countdown;

    LaunchAtLoginToggle *m_launchAtLoginToggle;
    StatusView *m_statusIcon = nullptr;
    StatusView *m_statusLabel = nullptr;
    QPushButton *m_disconnectButton = nullptr;
    QWidget *m_form = nullptr;
    QLineEdit *m_hostField = nullptr;
    MessageLabel *m_hostError = nullptr;
    QLineEdit *m_portField = nullptr;
    MessageLabel *m_portError = nullptr;
    QLineEdit *m_usernameField = nullptr;
    QLineEdit *m_passwordField = nullptr;
    MessageLabel *m_connectionMessage = nullptr;
    QPushButton *m_connectButton = nullptr;
    DisclosureSection *m_section = nullptr;
    MessageLabel *m_passwordStoreMessage = nullptr;
};
