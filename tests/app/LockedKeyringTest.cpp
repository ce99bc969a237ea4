// A program of its own: the keyring client keeps the first Secret Service it met for the
// process, and here the service is started again, locked.
#include "AppDelegate.h"
#include "MessageLabel.h"
#include "MurvaleApp.h"
#include "PasswordStore.h"
#include "SettingsView.h"
#include "SettingsWindow.h"

#include "DBusSandbox.h"
#include "LogCapture.h"
#include "MosquittoBroker.h"
#include "SecretService.h"
#include "TaskFailure.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSettings>

#include "QtPrinting.h"

#include <gtest/gtest.h>

using Config = MQTTService::Config;
using Status = MQTTService::Status;
using TestSupport::waitUntil;

// The password is in the login keyring, which stays locked after login, and no unlock dialog
// can be shown: the program does not connect with an empty password but opens its settings,
// asking for the password there, and the log says why.
TEST(LockedKeyringTest, aLockedKeyringOpensTheSettingsInsteadOfConnectingWithoutThePassword)
{
    TestSupport::MosquittoBroker broker(TestSupport::MosquittoBroker::Credentials{QStringLiteral("ann"), QStringLiteral("correct horse")});
    TestSupport::SecretService secrets;
    ASSERT_EQ(TestSupport::failureOf(Platform::PasswordStore().writePassword(QStringLiteral("correct horse"))), nullptr);
    QSettings().setValue(QStringLiteral("mqttConfig"), Config{QStringLiteral("127.0.0.1"), broker.port(), QStringLiteral("ann"), QString()}.toJson());
    secrets.restart(false);

    const TestSupport::LogCapture log({"BrokerSettings"});
    MurvaleApp app(nullptr);
    app.launch();
    ASSERT_TRUE(waitUntil([&] { return app.settingsWindow() && app.settingsWindow()->isVisible(); }));
    auto *view = qobject_cast<SettingsView *>(app.settingsWindow()->content());
    ASSERT_NE(view, nullptr);
    auto *message = view->findChild<MessageLabel *>(QStringLiteral("passwordStoreMessage"));
    ASSERT_TRUE(waitUntil([&] { return message->isVisible(); }));
    EXPECT_EQ(message->text(), QStringLiteral("The password could not be read from the keyring, so Murvale has not connected. Enter the password and connect."));
    EXPECT_EQ(app.settingsWindow()->focusWidget(), view->findChild<QLineEdit *>(QStringLiteral("password"))) << "the keyboard goes where the message points";
    ASSERT_EQ(log.entries().size(), 1);
    EXPECT_TRUE(log.entries().first().contains(QStringLiteral("locked"))) << log.entries().first().toStdString();

    waitUntil([] { return false; }, 500);
    EXPECT_EQ(app.appDelegate()->mqttService()->status(), Status::notConnected());
    EXPECT_EQ(broker.countInLog(QStringLiteral("New client connected from")), 0) << "no connect with an empty password";
}
