/*
 * Shows the MQTT settings form and turns the user's input into connect and disconnect requests.
 * The header (status icon, status label, Disconnect) and the folding form (fields, messages,
 * Connect) are built first and put into a DisclosureSection under the launch-at-login switch.
 * setAppState feeds in the delegate's config and status. It reloads the fields, folds the form
 * while connected and re-renders through showStatus, which the one-second countdown also calls
 * while a next attempt is pending. connectTask validates the fields, awaits the connect action and
 * then stores the config in BrokerSettings, and m_storing keeps that config's echo from reloading
 * the fields.
 */
#include "SettingsView.h"

#include "AppState.h"
#include "BrokerSettings.h"
#include "DisclosureSection.h"
#include "LaunchAtLoginToggle.h"
#include "MessageLabel.h"
#include "StatusView.h"

#include <QApplication>
#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Width held open by the strut at the bottom of the constructor.
constexpr int minimumContentWidth = 400;
// Space between the password row and the messages above Connect.
constexpr int connectRowTopPadding = 20;

// Without group separators a port shows as "1883", never "1,883", and typed text that contains a
// separator does not parse as a port.
QLocale portLocale(QLocale locale)
{
    locale.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
    return locale;
}

// A field under its title, with room for a message under the field.
QWidget *fieldWithMessage(QLineEdit *field, MessageLabel *message)
{
    auto *column = new QWidget;
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(field);
    // The username and password fields pass null and get no message row.
    if (message) {
        layout->addWidget(message);
    }
    return column;
}

} // namespace

SettingsView::SettingsView(ConnectAction connectAction, DisconnectAction disconnectAction, BrokerSettings *brokerSettings, bool launchAtLogin,
                           QWidget *parent)
    : QWidget(parent)
    , m_connect(std::move(connectAction))
    , m_disconnect(std::move(disconnectAction))
    , m_brokerSettings(brokerSettings)
    , m_launchAtLoginToggle(new LaunchAtLoginToggle(launchAtLogin, this))
{
    // Both builders must run before anything below: they create the fields, the buttons and m_form
    // that the keyring loop, the tab order and showStatus use.
    QWidget *header = buildHeader();
    QWidget *form = buildForm();
    m_section = new DisclosureSection(header, form, this);
    // The arrow button says what it will do.
    const auto nameDisclosure = [this](bool expanded) {
        const QString name = expanded ? tr("Hide the broker settings") : tr("Show the broker settings");
        m_section->disclosureButton()->setAccessibleName(name);
        m_section->disclosureButton()->setToolTip(name);
    };
    // Named once here because expandedChanged reports only later changes.
    nameDisclosure(false);
    connect(m_section, &DisclosureSection::expandedChanged, this, [this, nameDisclosure](bool expanded) {
        nameDisclosure(expanded);
        // Whether Disconnect is offered depends on the expansion, so it is recomputed on each fold
        // and unfold.
        showDisconnect();
        Q_EMIT formExpandedChanged(expanded);
    });
    connect(m_launchAtLoginToggle, &LaunchAtLoginToggle::isOnChanged, this, &SettingsView::launchAtLoginChanged);

    // Without broker settings there is no keyring message and typing overtakes no load.
    if (m_brokerSettings) {
        connect(m_brokerSettings, &BrokerSettings::keyringProblemChanged, this, [this] {
            showKeyringProblem();
            // A problem that comes while connected would go unseen in the folded section.
            if (m_brokerSettings->keyringProblem() != BrokerSettings::KeyringProblem::none) {
                setFormExpanded(true);
            }
            if (m_brokerSettings->keyringProblem() == BrokerSettings::KeyringProblem::unreadable) {
                m_passwordField->setFocus();
            }
        });
        // What the user types is newer than a password the keyring gives later.
        for (QLineEdit *field : {m_hostField, m_portField, m_usernameField, m_passwordField}) {
            // textEdited fires only for the user's edits, not for setText in loadFields, so
            // filling the fields from a config overtakes nothing.
            connect(field, &QLineEdit::textEdited, m_brokerSettings, &BrokerSettings::overtakeLoad);
        }
    }
    // Each tick re-renders the status so the retry text counts down to the next attempt.
    m_countdown.setInterval(1000);
    m_countdown.setTimerType(Qt::CoarseTimer);
    connect(&m_countdown, &QTimer::timeout, this, &SettingsView::showStatus);

    // Why the switch could not be moved, under it.
    auto *launchAtLoginMessage = new MessageLabel(this);
    launchAtLoginMessage->setObjectName(QStringLiteral("launchAtLoginMessage"));
    connect(m_launchAtLoginToggle, &LaunchAtLoginToggle::failureChanged, launchAtLoginMessage, &MessageLabel::setMessage);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_launchAtLoginToggle);
    layout->addWidget(launchAtLoginMessage);
    // A layout spacing of -1 means the style decides, so the style's vertical spacing is used as
    // the gap instead.
    layout->addSpacing(layout->spacing() >= 0 ? layout->spacing() : style()->pixelMetric(QStyle::PM_LayoutVerticalSpacing));
    layout->addWidget(m_section);
    // Extra height goes below the section, keeping both at the top.
    layout->addStretch(1);

    // Inside the padding; a message with a longer word widens it further.
    layout->addStrut(minimumContentWidth);

    setTabOrder(m_launchAtLoginToggle, m_section->disclosureButton());
    setTabOrder(m_section->disclosureButton(), m_disconnectButton);
    setTabOrder(m_disconnectButton, m_hostField);
    setTabOrder(m_hostField, m_portField);
    setTabOrder(m_portField, m_usernameField);
    setTabOrder(m_usernameField, m_passwordField);
    setTabOrder(m_passwordField, m_connectButton);

    // No app state has arrived yet, so m_status is empty and notConnected is shown.
    showStatus();
    showKeyringProblem();
}

SettingsView::~SettingsView() = default;

QWidget *SettingsView::buildHeader()
{
    auto *header = new QWidget;
    const MQTTService::Status status = MQTTService::Status::notConnected();
    m_statusIcon = new StatusView(status, StatusView::Configuration::iconOnly);
    m_statusIcon->setContentsMargins(0, 0, 3, 0);
    m_statusLabel = new StatusView(status, StatusView::Configuration::labelOnly);
    // Reads as one line with the label, such as "MQTT - " followed by the status label's text.
    auto *title = new QLabel(tr("MQTT - "));

    auto *statusLine = new QHBoxLayout;
    statusLine->setSpacing(0);
    statusLine->addWidget(m_statusIcon, 0, Qt::AlignVCenter);
    statusLine->addWidget(title, 0, Qt::AlignVCenter);
    statusLine->addWidget(m_statusLabel, 0, Qt::AlignVCenter);
    statusLine->addStretch(1);

    m_disconnectButton = new QPushButton(tr("Disconnect"));
    m_disconnectButton->setObjectName(QStringLiteral("disconnect"));
    // Connect is the default button, so Return must not press Disconnect when it has focus.
    m_disconnectButton->setAutoDefault(false);
    connect(m_disconnectButton, &QPushButton::clicked, this, &SettingsView::disconnectFromBroker);

    auto *layout = new QVBoxLayout(header);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(statusLine);
    layout->addWidget(m_disconnectButton, 0, Qt::AlignLeading);
    return header;
}

QWidget *SettingsView::buildForm()
{
    m_form = new QWidget;
    auto *layout = new QFormLayout(m_form);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);

    const auto addField = [&](const QString &name, const QString &title, MessageLabel *message) {
        auto *field = new QLineEdit;
        field->setObjectName(name);
        field->setAccessibleName(title);
        auto *label = new QLabel(title);
        label->setBuddy(field);
        layout->addRow(label, fieldWithMessage(field, message));
        return field;
    };

    m_hostError = new MessageLabel;
    m_hostError->setObjectName(QStringLiteral("hostError"));
    m_hostField = addField(QStringLiteral("host"), tr("Host"), m_hostError);

    m_portError = new MessageLabel;
    m_portError->setObjectName(QStringLiteral("portError"));
    m_portField = addField(QStringLiteral("port"), tr("Port"), m_portError);
    m_portField->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    // Parsed on every change, including setText from showPort. For example "1883" gives 1883,
    // while "18a" or "" gives no port. The range is not checked here.
    connect(m_portField, &QLineEdit::textChanged, this, [this](const QString &text) {
        // A field without a whole number gives no port.
        bool ok = false;
        const qint64 port = portLocale(locale()).toLongLong(text, &ok);
        m_port = ok ? std::optional(port) : std::nullopt;
    });

    m_usernameField = addField(QStringLiteral("username"), tr("Username"), nullptr);
    m_passwordField = addField(QStringLiteral("password"), tr("Password"), nullptr);
    m_passwordField->setEchoMode(QLineEdit::Password);

    // The keyring's message goes with the connection's, above Connect; neither replaces the other.
    m_passwordStoreMessage = new MessageLabel;
    m_passwordStoreMessage->setObjectName(QStringLiteral("passwordStoreMessage"));
    m_passwordStoreMessage->setAlignment(Qt::AlignTrailing | Qt::AlignTop);
    m_connectionMessage = new MessageLabel;
    m_connectionMessage->setObjectName(QStringLiteral("connectionMessage"));
    m_connectionMessage->setAlignment(Qt::AlignTrailing | Qt::AlignTop);
    m_connectButton = new QPushButton(tr("Connect"));
    m_connectButton->setObjectName(QStringLiteral("connect"));
    m_connectButton->setDefault(true);
    connect(m_connectButton, &QPushButton::clicked, this, &SettingsView::connectAndSave);

    auto *connectRow = new QWidget;
    auto *connectLayout = new QVBoxLayout(connectRow);
    connectLayout->setContentsMargins(0, connectRowTopPadding, 0, 0);
    connectLayout->addWidget(m_passwordStoreMessage);
    connectLayout->addWidget(m_connectionMessage);
    connectLayout->addWidget(m_connectButton, 0, Qt::AlignTrailing);
    layout->addRow(connectRow);
    return m_form;
}

bool SettingsView::isFormExpanded() const
{
    return m_section->isExpanded();
}

void SettingsView::setFormExpanded(bool expanded)
{
    m_section->setExpanded(expanded);
}

bool SettingsView::launchAtLogin() const
{
    return m_launchAtLoginToggle->isOn();
}

// Both messages are set on every call, so stale ones clear. With an empty host and port "abc",
// both messages show and nullopt returns before the host check is reached.
std::optional<MQTTService::Config> SettingsView::validatedConfig()
{
    // Blanks count as a host: only an empty field is missing.
    const QString host = m_hostField->text();
    const bool hostMissing = host.isEmpty();
    m_hostError->setMessage(hostMissing ? QStringLiteral("Host is required") : QString());
    if (!m_port) {
        m_portError->setMessage(QStringLiteral("Port is required"));
        return std::nullopt;
    }
    m_portError->setMessage({});
    if (hostMissing) {
        return std::nullopt;
    }
    MQTTService::Config config;
    config.host = host;
    config.port = *m_port;
    config.username = m_usernameField->text();
    config.password = m_passwordField->text();
    return config;
}

void SettingsView::loadFields(const MQTTService::Config &config)
{
    m_hostField->setText(config.host);
    // Set before showPort, so the port is written in the locale's format rather than copied as
    // text.
    m_port = config.port;
    showPort();
    m_usernameField->setText(config.username);
    m_passwordField->setText(config.password);
}

// setText fires textChanged, which parses the port again. The value is saved and put back so that
// reformatting cannot lose it. With no port, the field keeps whatever text it has.
void SettingsView::showPort()
{
    const std::optional<qint64> port = m_port;
    m_portField->setText(port ? portLocale(locale()).toString(*port) : m_portField->text());
    m_port = port;
}

void SettingsView::updateFormExpansion(const MQTTService::Status &status)
{
    setFormExpanded(status.kind() != MQTTService::Status::Case::connected);
}

void SettingsView::setAppState(const AppState &appState)
{
    const MQTTService::Config config = appState.mqttConfig();
    const MQTTService::Status status = appState.mqttStatus();
    // std::exchange hands back the old values, which are empty on the first call.
    const std::optional<MQTTService::Config> previousConfig = std::exchange(m_config, config);
    const std::optional<MQTTService::Status> previousStatus = std::exchange(m_status, status);
    m_nextAttemptTime = appState.nextAttemptTime();
    m_retrying = appState.retriesGoOn(m_retrying, previousStatus);
    // Only connected or notConnected clear a failed user connect. Error and connecting keep it, so
    // the retry text can still say the user's attempt failed.
    if (status.kind() == MQTTService::Status::Case::connected || status.kind() == MQTTService::Status::Case::notConnected) {
        m_userConnectFailed = false;
    }
    showStatus();
    // The config that comes back from our own store is already in the fields and is not loaded
    // again. Any other config reloads the fields only when it differs from the last one.
    if (config == m_storing) {
        m_storing.reset();
    } else if (!previousConfig || *previousConfig != config) {
        loadFields(config);
    }
    // Expansion follows only a change of status, so a fold the user made survives updates that
    // bring the same status.
    if (!previousStatus || *previousStatus != status) {
        updateFormExpansion(status);
    }
    // Focus is placed only with the first app state, when the window opens.
    if (!previousStatus && isFormExpanded()) {
        // The window opens where the user starts typing: at the password when that is what
        // the keyring could not give.
        if (m_brokerSettings && m_brokerSettings->keyringProblem() == BrokerSettings::KeyringProblem::unreadable) {
            m_passwordField->setFocus();
        } else {
            m_hostField->setFocus();
        }
    }
}

bool SettingsView::isTrying() const
{
    return m_retrying || (m_status && m_status->kind() == MQTTService::Status::Case::connecting);
}

void SettingsView::showDisconnect()
{
    // Disconnect is offered while the form is folded, or while an attempt is under way even with
    // the form open.
    const bool offered = !isFormExpanded() || isTrying();
    // The focus moves before the button hides, to the first of host and Connect that can take it.
    if (!offered && m_disconnectButton->hasFocus()) {
        // Not wherever the focus chain leads: the switch above would take Space for itself.
        for (QWidget *next : {static_cast<QWidget *>(m_hostField), static_cast<QWidget *>(m_connectButton)}) {
            if (next->isEnabled() && next->isVisibleTo(this)) {
                next->setFocus();
                break;
            }
        }
    }
    m_disconnectButton->setVisible(offered);
}

void SettingsView::showStatus()
{
    const MQTTService::Status status = m_status.value_or(MQTTService::Status::notConnected());
    m_statusIcon->setStatus(status);
    m_statusLabel->setStatus(status);
    // Connected, the form shows what is in use; the service's own attempts leave it to the user.
    m_form->setEnabled(!m_userConnecting && status.kind() != MQTTService::Status::Case::connected);
    showDisconnect();

    // While the service tries again the message stays, through its attempts too, and only its
    // words change.
    QString message;
    // The retry text takes the place of the plain error text while retries go on.
    if (m_retrying) {
        message = StatusView::retryText(m_nextAttemptTime, m_userConnectFailed);
    } else if (status.kind() == MQTTService::Status::Case::error) {
        message = StatusView::errorText(status.carriedError());
    }
    m_connectionMessage->setMessage(message);
    // The countdown runs only while visible and while a next attempt is pending. hideEvent stops
    // it and showEvent starts it again.
    if (m_nextAttemptTime.isValid() && isVisible()) {
        if (!m_countdown.isActive()) {
            m_countdown.start();
        }
    } else {
        m_countdown.stop();
    }
}

void SettingsView::showKeyringProblem()
{
    QString message;
    // Null broker settings count as no keyring problem.
    switch (m_brokerSettings ? m_brokerSettings->keyringProblem() : BrokerSettings::KeyringProblem::none) {
    case BrokerSettings::KeyringProblem::none:
        break;
    case BrokerSettings::KeyringProblem::unreadable:
        message = tr("The password could not be read from the keyring, so Murvale has not connected. Enter the password and connect.");
        break;
    case BrokerSettings::KeyringProblem::unwritable:
        message = tr("The password could not be stored in the keyring. It is kept only until Murvale quits.");
        break;
    }
    m_passwordStoreMessage->setMessage(message);
}

void SettingsView::connectAndSave()
{
    // The task runs at once up to its first co_await. The QPointer lets it tell afterwards whether
    // the view still exists.
    connectTask(this);
}

void SettingsView::disconnectFromBroker()
{
    disconnectTask(m_disconnect);
}

QCoro::Task<> SettingsView::connectTask(QPointer<SettingsView> view)
{
    // Using view before the first co_await is sound because the call comes straight from the
    // click.
    const std::optional<MQTTService::Config> config = view->validatedConfig();
    if (!config) {
        co_return;
    }
    // Our own copies: the window may go while the service connects.
    const ConnectAction connect = view->m_connect;
    const QPointer<BrokerSettings> settings = view->m_brokerSettings;
    QWidget *const focused = QApplication::focusWidget();
    // Focus is remembered only when it lies inside this view, so a failed connect can return it.
    view->m_focusBeforeConnect = focused && view->isAncestorOf(focused) ? focused : nullptr;
    // What is stored next is what the form holds: storing it reloads nothing.
    view->m_storing = *config;
    if (settings) {
        // Called before the connect, so a password the keyring delivers meanwhile does not
        // overwrite the one being stored.
        settings->aboutToStore();
    }
    view->m_userConnecting = true;
    view->m_userConnectFailed = false;
    // The service's own attempts end with the user's.
    view->m_retrying = false;
    view->showStatus();
    // The view may be destroyed while this waits; only the copies above and the checked QPointer
    // are used after it.
    co_await connect(*config);
    if (view) {
        view->userConnectEnded();
    }
    if (settings) {
        // The config is stored whatever the connect's outcome, even after the view is gone.
        co_await settings->store(*config);
    }
}

void SettingsView::userConnectEnded()
{
    m_userConnecting = false;
    // m_status by now holds what setAppState delivered during the connect.
    const bool failed = m_status && m_status->kind() == MQTTService::Status::Case::error;
    m_userConnectFailed = failed;
    showStatus();
    if (!failed) {
        return;
    }
    // A refused login is retyped where it went wrong.
    if (m_status->carriedError() == MQTTService::Error::notAuthorized) {
        m_passwordField->setFocus();
        m_passwordField->selectAll();
    } else if (m_focusBeforeConnect && m_focusBeforeConnect->isEnabled()) {
        m_focusBeforeConnect->setFocus();
    }
}

// The action is taken by value, so the coroutine owns its copy for as long as it waits.
QCoro::Task<> SettingsView::disconnectTask(DisconnectAction disconnect)
{
    co_await disconnect();
}

void SettingsView::keyPressEvent(QKeyEvent *event)
{
    // Return presses Connect while it can be pressed, wherever the focus is in the window.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && m_connectButton->isVisible() && m_connectButton->isEnabled()) {
        m_connectButton->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SettingsView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // A new locale reformats a known port; an unparsed text is left as typed.
    if (event->type() == QEvent::LocaleChange && m_port) {
        showPort();
    }
}

void SettingsView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // isVisible was false during earlier renders, so the countdown starts here if a next attempt
    // is pending.
    showStatus();
}

void SettingsView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_countdown.stop();
}
