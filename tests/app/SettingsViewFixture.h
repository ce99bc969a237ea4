/*
 * Shared helpers for the settings view tests. storedConfig reads the stored config back from
 * QSettings, keyringPassword reads the password from the platform password store, and Form looks
 * up the view's controls by object name. The SettingsViewTest fixture clears the stored config
 * before each test. It opens the view in one of two ways: with actions that only record calls, or
 * on a real MQTTService whose signals push a fresh AppState into the view. Every helper that uses
 * m_form or m_view needs one of the two open methods called first. TearDown waits for the service
 * to disconnect, then destroys the view, the service and the settings.
 */
#pragma once

#include "SettingsView.h"

#include "AppState.h"
#include "BrokerSettings.h"
#include "MessageLabel.h"
#include "PasswordStore.h"

#include "DBusSandbox.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace SettingsViewTesting {

using Config = MQTTService::Config;
using Status = MQTTService::Status;
using TestSupport::waitUntil;

// Gives nullopt when nothing is stored under "mqttConfig" or the stored value is not a byte array;
// otherwise it gives whatever Config::fromJson makes of it.
inline std::optional<Config> storedConfig()
{
    const QVariant stored = QSettings().value(QStringLiteral("mqttConfig"));
    if (stored.typeId() != QMetaType::QByteArray) {
        return std::nullopt;
    }
    return Config::fromJson(stored.toByteArray());
}

inline QString keyringPassword()
{
    // Blocks on the password store's coroutine through QCoro::waitFor, so a caller that polls this
    // runs one read per poll.
    return QCoro::waitFor(Platform::PasswordStore().readPassword());
}

// Takes the config by value, so the caller's copy keeps its password; used to compare with the
// settings file, which holds no password.
inline Config withoutPassword(Config config)
{
    config.password.clear();
    return config;
}

// The form's controls, found by their names as a test finds them.
struct Form {
    // findChild gives nullptr when no child has the name, so a control renamed in the view leaves
    // the matching member null here.
    explicit Form(SettingsView &view)
        : host(view.findChild<QLineEdit *>(QStringLiteral("host")))
        , port(view.findChild<QLineEdit *>(QStringLiteral("port")))
        , username(view.findChild<QLineEdit *>(QStringLiteral("username")))
        , password(view.findChild<QLineEdit *>(QStringLiteral("password")))
        , connect(view.findChild<QPushButton *>(QStringLiteral("connect")))
        , disconnect(view.findChild<QPushButton *>(QStringLiteral("disconnect")))
        , hostError(view.findChild<MessageLabel *>(QStringLiteral("hostError")))
        , portError(view.findChild<MessageLabel *>(QStringLiteral("portError")))
        , connectionMessage(view.findChild<MessageLabel *>(QStringLiteral("connectionMessage")))
        , passwordStoreMessage(view.findChild<MessageLabel *>(QStringLiteral("passwordStoreMessage")))
    {
    }

    // What the user typed, as the form holds it.
    Config typed() const { return Config{host->text(), port->text().toLongLong(), username->text(), password->text()}; }

    // Replaces the whole text the way a user would. Select all, then one Backspace deletes the
    // selection, then the keystrokes go in. For example, a port field holding "1883" and
    // type(port, "42") ends as "42", with every key sent as a key event.
    void type(QLineEdit *field, const QString &text) const
    {
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
    }

    QLineEdit *host;
    QLineEdit *port;
    QLineEdit *username;
    QLineEdit *password;
    QPushButton *connect;
    QPushButton *disconnect;
    MessageLabel *hostError;
    MessageLabel *portError;
    MessageLabel *connectionMessage;
    MessageLabel *passwordStoreMessage;
};

// The message a label shows, empty while it is hidden.
inline QString shown(const MessageLabel *label)
{
    // isVisibleTo(window) checks the label's own visibility within the window, not whether the
    // window is on screen.
    return label->isVisibleTo(label->window()) ? label->text() : QString();
}

class SettingsViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Each test starts with nothing stored, so storedConfig gives nullopt until the view
        // stores something.
        QSettings().remove(QStringLiteral("mqttConfig"));
        QSettings().sync();
    }

    // The view with actions that only record what they were asked.
    void openRecording(const Config &config = {}, const Status &status = Status::notConnected(), bool launchAtLogin = false)
    {
        // Fresh settings for each open. The two actions only record their call and finish at once,
        // so a Connect here never leaves the form waiting on a broker.
        m_settings = std::make_unique<BrokerSettings>();
        m_view = std::make_unique<SettingsView>(
            [this](Config config) -> QCoro::Task<> {
                m_connects.push_back(config);
                co_return;
            },
            [this]() -> QCoro::Task<> {
                ++m_disconnects;
                co_return;
            },
            m_settings.get(), launchAtLogin);
        // The state is set before show, so the first showing already has the config and status.
        m_view->setAppState(AppState(config, status));
        m_view->show();
        // Built after the view exists, so the name lookups find its children.
        m_form = std::make_unique<Form>(*m_view);
    }

    // The view on a real service and the stored settings, wired as the program wires it: each
    // change of the service's status or next attempt, or of the stored settings, brings a fresh
    // AppState.
    void openOnService()
    {
        m_settings = std::make_unique<BrokerSettings>();
        m_service = std::make_unique<MQTTService>(m_settings->config());
        // The QPointer becomes null once the service is deleted, so an action run after that does
        // nothing instead of calling a deleted service.
        const QPointer<MQTTService> service = m_service.get();
        m_view = std::make_unique<SettingsView>(
            [service](Config config) -> QCoro::Task<> {
                if (service) {
                    co_await service->connect(config);
                }
            },
            [service]() -> QCoro::Task<> {
                if (service) {
                    co_await service->disconnect();
                }
            },
            m_settings.get(), false);
        // Each call reads all three sources afresh. Because m_view is the context object, the
        // connections go away with the view.
        const auto update = [this] { m_view->setAppState(AppState(m_settings->config(), m_service->status(), m_service->nextAttemptTime())); };
        QObject::connect(m_service.get(), &MQTTService::statusChanged, m_view.get(), update);
        QObject::connect(m_service.get(), &MQTTService::nextAttemptTimeChanged, m_view.get(), update);
        QObject::connect(m_settings.get(), &BrokerSettings::configChanged, m_view.get(), update);
        // One call up front, so the view shows the current state before any signal fires.
        update();
        m_view->show();
        m_form = std::make_unique<Form>(*m_view);
    }

    void TearDown() override
    {
        // Only openOnService creates a service. After the reset below, a second TearDown, as gtest
        // runs after a test that called it itself, skips this wait.
        if (m_service) {
            QCoro::waitFor(m_service->disconnect());
        }
        // The view goes first: it holds the settings pointer, and its actions may still reach the
        // service.
        m_view.reset();
        m_service.reset();
        m_settings.reset();
    }

    void pressReturn() { QTest::keyClick(m_form->host, Qt::Key_Return); }

    // The window has the keyboard, so that focus shows as it does on a desktop.
    void activate()
    {
        m_view->activateWindow();
        // A fatal failure here returns only from activate, not from the calling test, which then
        // goes on without an active window.
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_view.get()));
    }

    bool waitForStatus(const Status &status)
    {
        return waitUntil([&] { return m_service->status() == status; });
    }

    // The store ends with the keyring, after the settings file.
    bool waitUntilStored(const Config &config)
    {
        // Polled until both stores agree. For a config with password "pw", the settings must hold
        // the config with an empty password and the keyring must hold "pw".
        return waitUntil([&] { return storedConfig() == withoutPassword(config) && keyringPassword() == config.password; });
    }

    // Null in tests opened with openRecording.
    std::unique_ptr<MQTTService> m_service;
    std::unique_ptr<BrokerSettings> m_settings;
    std::unique_ptr<SettingsView> m_view;
    // Holds raw pointers into m_view's children, so it is valid only while m_view lives.
    std::unique_ptr<Form> m_form;
    std::vector<Config> m_connects;
    // Counts presses that reached the recording Disconnect action.
    int m_disconnects = 0;
};

} // namespace SettingsViewTesting
