// A program of its own: libsecret keeps its first Secret Service for the life of the process.
#include "AppDelegate.h"

#include "DBusSandbox.h"
#include "LogCapture.h"

#include <QCoro/QCoroTask>
#include <QSettings>

#include <gtest/gtest.h>

TEST(UnreadableKeyringTest, isLoggedAndThePasswordStaysEmpty)
{
    const MQTTService::Config withoutPassword{QStringLiteral("broker.local"), 1883, QStringLiteral("user"), QString()};
    QSettings().setValue(QStringLiteral("mqttConfig"), withoutPassword.toJson());
    // Holds the Secret Service's name but answers no call, so the bus cannot start a real one.
    const auto broken = TestSupport::DBusMock::plain(QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
                                                     QStringLiteral("org.freedesktop.Secret.Service"), TestSupport::DBusMock::Bus::session);
    const TestSupport::LogCapture log({"AppDelegate"});
    EXPECT_EQ(QCoro::waitFor(AppDelegate::loadConfig()), withoutPassword);
    ASSERT_EQ(log.entries().size(), 1);
    EXPECT_TRUE(log.entries().first().startsWith(QStringLiteral("error: Cannot read the broker password from the Secret Service, connecting without one: ")))
        << log.entries().first().toStdString();
}
