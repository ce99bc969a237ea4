// A program of its own: libsecret keeps its first Secret Service for the life of the process.
// Here that service is there but answers no call, as a keyring that fails.
#include "AppDelegate.h"
#include "BrokerSettings.h"
#include "MessageLabel.h"
#include "MurvaleApp.h"
#include "SettingsView.h"
#include "SettingsWindow.h"

#include "DBusSandbox.h"
#include "LogCapture.h"
#include "MosquittoBroker.h"

#include <QCoro/QCoroTask>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include "QtPrinting.h"

#include <gtest/gtest.h>

using Config = MQTTService::Config;
using Status = MQTTService::Status;
using TestSupport::waitUntil;

namespace {

const QString unreadableMessage = QStringLiteral("The password could not be read from the keyring, so Murvale has not connected. Enter the password and connect.");

class UnreadableKeyringTest : public testing::Test
{
protected:
    void SetUp() override { QSettings().clear(); }
    void TearDown() override { QSettings().clear(); }

    // Holds the Secret Service's name but answers no call, so the bus cannot start a real one.
    const std::unique_ptr<TestSupport::DBusMock> m_broken = TestSupport::DBusMock::plain(QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
                                                                                         QStringLiteral("org.freedesktop.Secret.Service"), TestSupport::DBusMock::Bus::session);
};

} // namespace

TEST_F(UnreadableKeyringTest, thePasswordIsUnknownNotEmptyAndTheLogSaysWhy)
{
    const Config withoutPassword{QStringLiteral("broker.local"), 1883, QStringLiteral("user"), QString()};
    QSettings().setValue(QStringLiteral("mqttConfig"), withoutPassword.toJson());
    const TestSupport::LogCapture log({"BrokerSettings"});
    BrokerSettings settings;
    EXPECT_EQ(QCoro::waitFor(settings.loadPassword()), BrokerSettings::PasswordLoad::unreadable);
    EXPECT_EQ(settings.config(), withoutPassword);
    EXPECT_EQ(settings.keyringProblem(), BrokerSettings::KeyringProblem::unreadable);
    ASSERT_EQ(log.entries().size(), 1);
    EXPECT_TRUE(log.entries().first().startsWith(QStringLiteral("error: Cannot read the broker password from the keyring, so not connecting without it: ")))
        << log.entries().first().toStdString();
}

// The launch does not connect with a password it knows it lacks: it opens the settings window,
// which says so in plain words (the D-Bus text stays in the log). The user's password then
// connects; the keyring's message and the connection's both show, aligned alike.
TEST_F(UnreadableKeyringTest, theLaunchOpensTheSettingsWindowInsteadOfConnecting)
{
    TestSupport::MosquittoBroker broker(TestSupport::MosquittoBroker::Credentials{QStringLiteral("ann"), QStringLiteral("correct horse")});
    const Config stored{QStringLiteral("127.0.0.1"), broker.port(), QStringLiteral("ann"), QString()};
    QSettings().setValue(QStringLiteral("mqttConfig"), stored.toJson());
    const TestSupport::LogCapture log({"BrokerSettings"});
    MurvaleApp app(nullptr);
    app.launch();
    ASSERT_NE(app.appDelegate(), nullptr) << "the delegate, the menu and the icon come at once";
    ASSERT_TRUE(waitUntil([&] { return app.settingsWindow() && app.settingsWindow()->isVisible(); }));
    auto *view = qobject_cast<SettingsView *>(app.settingsWindow()->content());
    ASSERT_NE(view, nullptr);
    auto *keyringMessage = view->findChild<MessageLabel *>(QStringLiteral("passwordStoreMessage"));
    auto *connectionMessage = view->findChild<MessageLabel *>(QStringLiteral("connectionMessage"));
    ASSERT_TRUE(waitUntil([&] { return keyringMessage->isVisible(); }));
    EXPECT_EQ(keyringMessage->text(), unreadableMessage);
    EXPECT_EQ(app.appDelegate()->mqttService()->status(), Status::notConnected()) << "no connect without the password";
    EXPECT_EQ(broker.countInLog(QStringLiteral("New client connected from")), 0);
    ASSERT_EQ(log.entries().size(), 1);
    EXPECT_FALSE(log.entries().first().contains(keyringMessage->text()));

    auto *password = view->findChild<QLineEdit *>(QStringLiteral("password"));
    EXPECT_EQ(view->findChild<QLineEdit *>(QStringLiteral("host"))->text(), stored.host);
    EXPECT_EQ(password->text(), QString());
    password->setText(QStringLiteral("wrong horse"));
    QTest::mouseClick(view->findChild<QPushButton *>(QStringLiteral("connect")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return app.appDelegate()->mqttService()->status() == Status::error(MQTTService::Error::notAuthorized); }));
    // The keyring takes the password no better than it gave it.
    ASSERT_TRUE(waitUntil([&] { return keyringMessage->text().contains(QStringLiteral("kept only until Murvale quits")); }));
    ASSERT_TRUE(waitUntil([&] { return connectionMessage->isVisible(); }));
    EXPECT_TRUE(keyringMessage->isVisible()) << "neither message replaces the other";
    EXPECT_EQ(keyringMessage->alignment(), connectionMessage->alignment());
    const auto rightEdge = [&](QWidget *widget) { return widget->mapTo(view, widget->rect().topRight()).x(); };
    EXPECT_EQ(rightEdge(keyringMessage), rightEdge(connectionMessage));

    password->setText(QStringLiteral("correct horse"));
    QTest::mouseClick(view->findChild<QPushButton *>(QStringLiteral("connect")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return app.appDelegate()->mqttService()->status().kind() == Status::Case::connected; }));
    QCoro::waitFor(app.appDelegate()->mqttService()->disconnect());
}
