// A desktop with no session bus and no GSettings schemas: the appearance cannot be observed,
// which is said once, and everything else works.
#include "DBusSandbox.h"
#include "DesktopMocks.h"
#include "HomeAssistantDiscovery.h"
#include "LogCapture.h"
#include "MachineIdentity.h"
#include "MosquittoBroker.h"
#include "MQTTService.h"

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace TestSupport;

TEST(BareDesktop, saysOnceThatTheAppearanceCannotBeObservedAndWorksOtherwise)
{
    const QTemporaryDir nothing;
    qputenv("XDG_DATA_DIRS", nothing.path().toUtf8());
    qputenv("GSETTINGS_SCHEMA_DIR", nothing.path().toUtf8());
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + nothing.filePath(QStringLiteral("no-bus")).toUtf8());
    ASSERT_FALSE(QDBusConnection::sessionBus().isConnected());
    const auto logind = DBusMock::fromTemplate(QStringLiteral("logind"), QStringLiteral("org.freedesktop.login1"), DBusMock::Bus::system);
    LogCapture logs{"MQTTService"};
    MosquittoBroker broker;
    MqttSubscriber subscriber(broker);
    const MQTTService::Config config{QStringLiteral("127.0.0.1"), broker.port(), {}, {}};
    MQTTService service(config);

    QCoro::waitFor(service.connect(config));
    ASSERT_EQ(service.status(), MQTTService::Status::connected(config));
    ASSERT_TRUE(subscriber.waitForMessages(fullTopic(u"ambient-light"), 2));
    ASSERT_TRUE(waitUntil([&] { return logs.contains(QStringLiteral("error: The system appearance cannot be observed")); }));
    broker.publish(fullTopic(u"sleep"), "");
    ASSERT_TRUE(logind->waitForLog(QStringLiteral("Suspend False")));
    QCoro::waitFor(service.disconnect());
    ASSERT_TRUE(subscriber.waitForMessages(fullTopic(availabilityTopicName), 2));

    const QStringList unobservable = logs.entries().filter(QStringLiteral("The system appearance cannot be observed"));
    ASSERT_EQ(unobservable.size(), 1);
    EXPECT_EQ(unobservable.first(), QStringLiteral("error: The system appearance cannot be observed and is not published: no desktop portal (no session bus) and "
                                                   "The GSettings schema org.gnome.desktop.interface is not installed"));
    EXPECT_TRUE(subscriber.messagesOn(fullTopic(u"system-appearance")).isEmpty());
    for (const QString &topic : {discoveryTopic(), fullTopic(availabilityTopicName), fullTopic(u"sleep-state")}) {
        EXPECT_FALSE(subscriber.messagesOn(topic).isEmpty()) << topic.toStdString();
    }
    EXPECT_EQ(subscriber.messagesOn(fullTopic(availabilityTopicName)).last().payload, QByteArray("OFF"));
}
