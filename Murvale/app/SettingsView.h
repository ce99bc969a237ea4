#pragma once

#include "MQTTService.h"

#include <QPointer>
#include <QWidget>

#include "Coroutines.h"

#include <functional>
#include <optional>

class AppState;
class DisclosureSection;
class LaunchAtLoginToggle;
class MessageLabel;
class QLineEdit;
class QPushButton;
class StatusView;

// The content of the settings window: the launch-at-login switch and the broker section, whose
// header shows the connection status and whose form connects, disconnects and stores the broker
// settings. It reaches the service only through the two actions it is made with, and learns of
// the service's configuration and status from the AppState it is given at each change.
class SettingsView : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(bool isFormExpanded READ isFormExpanded WRITE setFormExpanded NOTIFY formExpandedChanged)
    Q_PROPERTY(bool launchAtLogin READ launchAtLogin NOTIFY launchAtLoginChanged)

public:
    // Each returns when the service's connect or disconnect has ended; neither throws.
    using ConnectAction = std::function<QCoro::Task<>(MQTTService::Config)>;
    using DisconnectAction = std::function<QCoro::Task<>()>;

    SettingsView(ConnectAction connectAction, DisconnectAction disconnectAction, bool launchAtLogin, QWidget *parent = nullptr);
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
    // settings: the password in the keyring, the rest in the settings file. Returns at once.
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

private:
    static QCoro::Task<> connectTask(QPointer<SettingsView> view);
    static QCoro::Task<> disconnectTask(DisconnectAction disconnect);
    static QCoro::Task<> store(MQTTService::Config config, QPointer<SettingsView> view);

    QWidget *buildHeader();
    QWidget *buildForm();
    void showStatus(const MQTTService::Status &status);
    void showPort();
    void setPasswordStoreError(const QString &message);

    const ConnectAction m_connect;
    const DisconnectAction m_disconnect;

    std::optional<MQTTService::Config> m_config;
    std::optional<MQTTService::Status> m_status;
    std::optional<qint64> m_port;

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
