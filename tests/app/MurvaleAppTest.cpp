#include "MurvaleApp.h"

#include "AppDelegate.h"
#include "DBusSandbox.h"
#include "MosquittoBroker.h"
#include "SettingsWindow.h"

#include <QApplication>
#include <QSettings>
#include <QSignalSpy>

#include <gtest/gtest.h>

using TestSupport::waitUntil;

// The session manager ends a session-managed program with a quit event to the application, as
// Qt also delivers "Quit" of the menu: the program still says "OFF" first.
TEST(MurvaleAppTest, aQuitEventTakesTheDeferredPath)
{
    TestSupport::MosquittoBroker broker;
    TestSupport::MqttSubscriber subscriber(broker, QStringLiteral("murvale/+/state"));
    // With a password of its own the settings need no Secret Service.
    QSettings().setValue(QStringLiteral("mqttConfig"), MQTTService::Config{QStringLiteral("127.0.0.1"), broker.port(), QStringLiteral("u"), QStringLiteral("pw")}.toJson());
    MurvaleApp app(nullptr);
    QSignalSpy launched(&app, &MurvaleApp::launched);
    app.launch();
    ASSERT_TRUE(waitUntil([&] { return launched.count() == 1 && app.appDelegate()->mqttService()->client() != nullptr; }));
    EXPECT_FALSE(QApplication::quitOnLastWindowClosed());
    EXPECT_EQ(app.settingsWindow(), nullptr) << "made only when first wanted";

    QSignalSpy confirmed(app.appDelegate(), &AppDelegate::terminationConfirmed);
    QEvent quit(QEvent::Quit);
    EXPECT_TRUE(QCoreApplication::sendEvent(qApp, &quit)) << "held back until the disconnect";
    ASSERT_TRUE(waitUntil([&] { return confirmed.count() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return subscriber.messages().size() == 2; }));
    EXPECT_EQ(subscriber.messages().at(1).payload, "OFF");
    QSettings().clear();
}
