#include "SettingsView.h"

#include "AppState.h"
#include "DisclosureSection.h"
#include "LaunchAtLoginToggle.h"
#include "Logging.h"
#include "MessageLabel.h"
#include "PasswordStore.h"
#include "StatusView.h"

#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSettings>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int minimumContentWidth = 400;
constexpr int connectRowTopPadding = 20;

QLocale portLocale(QLocale locale)
{
    locale.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
    return locale;
}

QString connectionMessage(const MQTTService::Status &status)
{
    return status.kind() == MQTTService::Status::Case::error ? StatusView::errorText(status.carriedError()) : QString();
}

bool formIsLocked(const MQTTService::Status &status)
{
    return status.kind() == MQTTService::Status::Case::connected || status.kind() == MQTTService::Status::Case::connecting;
}

// A field under its title, with room for a message under the field.
QWidget *fieldWithMessage(QLineEdit *field, MessageLabel *message)
{
    auto *column = new QWidget;
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(field);
    if (message) {
        layout->addWidget(message);
    }
    return column;
}

} // namespace

SettingsView::SettingsView(ConnectAction connectAction, DisconnectAction disconnectAction, bool launchAtLogin, QWidget *parent)
    : QWidget(parent)
    , m_connect(std::move(connectAction))
    , m_disconnect(std::move(disconnectAction))
    , m_launchAtLoginToggle(new LaunchAtLoginToggle(launchAtLogin, this))
{
    QWidget *header = buildHeader();
    QWidget *form = buildForm();
    m_section = new DisclosureSection(header, form, this);
    // The arrow button says what it will do.
    const auto nameDisclosure = [this](bool expanded) {
        const QString name = expanded ? tr("Hide the broker settings") : tr("Show the broker settings");
        m_section->disclosureButton()->setAccessibleName(name);
        m_section->disclosureButton()->setToolTip(name);
    };
    nameDisclosure(false);
    connect(m_section, &DisclosureSection::expandedChanged, this, [this, nameDisclosure](bool expanded) {
        nameDisclosure(expanded);
        m_disconnectButton->setVisible(!expanded);
        Q_EMIT formExpandedChanged(expanded);
    });
    connect(m_launchAtLoginToggle, &LaunchAtLoginToggle::isOnChanged, this, &SettingsView::launchAtLoginChanged);

    m_passwordStoreMessage = new MessageLabel(this);
    m_passwordStoreMessage->setObjectName(QStringLiteral("passwordStoreMessage"));

    // Why the switch could not be moved, under it.
    auto *launchAtLoginMessage = new MessageLabel(this);
    launchAtLoginMessage->setObjectName(QStringLiteral("launchAtLoginMessage"));
    connect(m_launchAtLoginToggle, &LaunchAtLoginToggle::failureChanged, launchAtLoginMessage, &MessageLabel::setMessage);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_launchAtLoginToggle);
    layout->addWidget(launchAtLoginMessage);
    layout->addSpacing(layout->spacing() >= 0 ? layout->spacing() : style()->pixelMetric(QStyle::PM_LayoutVerticalSpacing));
    layout->addWidget(m_section);
    layout->addWidget(m_passwordStoreMessage);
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

    showStatus(MQTTService::Status::notConnected());
}

SettingsView::~SettingsView() = default;

QWidget *SettingsView::buildHeader()
{
    auto *header = new QWidget;
    const MQTTService::Status status = MQTTService::Status::notConnected();
    m_statusIcon = new StatusView(status, StatusView::Configuration::iconOnly);
    m_statusIcon->setContentsMargins(0, 0, 3, 0);
    m_statusLabel = new StatusView(status, StatusView::Configuration::labelOnly);
    auto *title = new QLabel(tr("MQTT - "));

    auto *statusLine = new QHBoxLayout;
    statusLine->setSpacing(0);
    statusLine->addWidget(m_statusIcon, 0, Qt::AlignVCenter);
    statusLine->addWidget(title, 0, Qt::AlignVCenter);
    statusLine->addWidget(m_statusLabel, 0, Qt::AlignVCenter);
    statusLine->addStretch(1);

    m_disconnectButton = new QPushButton(tr("Disconnect"));
    m_disconnectButton->setObjectName(QStringLiteral("disconnect"));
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
    connect(m_portField, &QLineEdit::textChanged, this, [this](const QString &text) {
        // A field without a whole number gives no port.
        bool ok = false;
        const qint64 port = portLocale(locale()).toLongLong(text, &ok);
        m_port = ok ? std::optional(port) : std::nullopt;
    });

    m_usernameField = addField(QStringLiteral("username"), tr("Username"), nullptr);
    m_passwordField = addField(QStringLiteral("password"), tr("Password"), nullptr);
    m_passwordField->setEchoMode(QLineEdit::Password);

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
    m_port = config.port;
    showPort();
    m_usernameField->setText(config.username);
    m_passwordField->setText(config.password);
}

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
    const std::optional<MQTTService::Config> previousConfig = std::exchange(m_config, config);
    const std::optional<MQTTService::Status> previousStatus = std::exchange(m_status, status);
    showStatus(status);
    if (!previousConfig || *previousConfig != config) {
        loadFields(config);
    }
    if (!previousStatus || *previousStatus != status) {
        updateFormExpansion(status);
    }
    if (!previousStatus && isFormExpanded()) {
        // The window opens where the user starts typing.
        m_hostField->setFocus();
    }
}

void SettingsView::showStatus(const MQTTService::Status &status)
{
    m_statusIcon->setStatus(status);
    m_statusLabel->setStatus(status);
    m_form->setEnabled(!formIsLocked(status));
    m_connectionMessage->setMessage(connectionMessage(status));
}

void SettingsView::connectAndSave()
{
    connectTask(this);
}

void SettingsView::disconnectFromBroker()
{
    disconnectTask(m_disconnect);
}

QCoro::Task<> SettingsView::connectTask(QPointer<SettingsView> view)
{
    const std::optional<MQTTService::Config> config = view->validatedConfig();
    if (!config) {
        co_return;
    }
    // Our own copy: the window may go while the service connects.
    const ConnectAction connect = view->m_connect;
    co_await connect(*config);
    co_await store(*config, view);
}

QCoro::Task<> SettingsView::disconnectTask(DisconnectAction disconnect)
{
    co_await disconnect();
}

QCoro::Task<> SettingsView::store(MQTTService::Config config, QPointer<SettingsView> view)
{
    // The keyring first: once the settings file has them, the settings are stored whole.
    QString failure;
    try {
        co_await Platform::PasswordStore().writePassword(config.password);
    } catch (const Platform::PasswordStoreError &error) {
        failure = QString::fromStdString(error.what());
        Platform::Logging::systemLogger("SettingsView")->error("Failed to store the password in the keyring: {}", failure);
    }
    // The settings file never holds the password.
    MQTTService::Config stored = config;
    stored.password.clear();
    QSettings().setValue(QStringLiteral("mqttConfig"), stored.toJson());

    if (view) {
        view->setPasswordStoreError(failure.isEmpty() ? QString()
                                                      : tr("The password could not be stored in the keyring (%1). It is kept only until Murvale quits.").arg(failure));
    }
}

void SettingsView::setPasswordStoreError(const QString &message)
{
    m_passwordStoreMessage->setMessage(message);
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
    if (event->type() == QEvent::LocaleChange && m_port) {
        showPort();
    }
}
