/*
 * Runs the service against a local Mosquitto broker and checks, through a separate subscriber,
 * what it publishes on the ambient-light, system-appearance and sleep-state topics. Each test gets
 * a fixture with its own sysfs root, stored in QSettings under ambientLightSysfsRoot. Tests start
 * any portal or light proxy mocks before connect(). Because the subscriber only sees messages as
 * they arrive, tests wait for counts and call settle() before checking that nothing extra came.
 */
#include "AmbientLightSensorReader.h"
#include "DesktopMocks.h"
#include "LogCapture.h"
#include "MachineIdentity.h"
#include "MosquittoBroker.h"
#include "MQTTService.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace TestSupport;

namespace {

// Keeps only the payloads, in arrival order, so a topic's whole history compares against one list.
QList<QByteArray> payloads(const QList<MqttSubscriber::Message> &messages)
{
    QList<QByteArray> result;
    for (const auto &message : messages) {
        result += message.payload;
    }
    return result;
}

// A connected service with an independent subscriber, a sysfs root of its own (no applesmc
// sensor unless a test writes one) and the desktop's portal or light proxy as the test starts them.
class StatePublishing : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_sysfs.isValid());
        // Stored before any connect, so the service looks for a sensor under this directory, which
        // holds none until writeApplesmcLight fills it.
        QSettings().setValue(QStringLiteral("ambientLightSysfsRoot"), m_sysfs.path());
    }

    void TearDown() override
    {
        // Disconnects before the members are destroyed, and removes the setting so the next test
        // starts from its own root.
        QCoro::waitFor(m_service.disconnect());
        QSettings().remove(QStringLiteral("ambientLightSysfsRoot"));
    }

    void connect()
    {
        QCoro::waitFor(m_service.connect(m_config));
        // Connecting must end in the connected status with the same Config, and the publishing
        // checks rely on that.
        ASSERT_EQ(m_service.status(), MQTTService::Status::connected(m_config));
    }

    void writeApplesmcLight(const QByteArray &text)
    {
        const QString path = m_sysfs.filePath(QStringLiteral("devices/platform/applesmc.768/light"));
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    // Everything the service published before now has reached the subscriber: a message of the
    // service's own client, sent after them, has.
    void settle()
    {
        // Counts the sleep-state messages already received, publishes one more, and waits for
        // exactly that count plus one.
        const int before = int(m_subscriber.messagesOn(fullTopic(u"sleep-state")).size());
        QCoro::waitFor(m_service.publishSystemSleepState(QStringLiteral("awake")));
        ASSERT_TRUE(m_subscriber.waitForMessages(fullTopic(u"sleep-state"), before + 1));
    }

    QList<QByteArray> ambientLight() { return payloads(m_subscriber.messagesOn(fullTopic(u"ambient-light"))); }
    QList<QByteArray> appearance() { return payloads(m_subscriber.messagesOn(fullTopic(u"system-appearance"))); }

    // Declaration order matters. The subscriber and the Config need the broker, and the service
    // needs the Config. Destruction runs in reverse, so the service goes before the broker.
    QTemporaryDir m_sysfs;
    MosquittoBroker m_broker;
    MqttSubscriber m_subscriber{m_broker};
    MQTTService::Config m_config{QStringLiteral("127.0.0.1"), m_broker.port(), {}, {}};
    MQTTService m_service{m_config};
};

TEST_F(StatePublishing, sendsTheProxysLevelTwiceAtConnectThenEachChangeOnce)
{
    const auto proxy = startLightProxy(120.5);
    connect();
    // At connect the level goes out twice, each time with QoS 1 and not retained.
    ASSERT_TRUE(m_subscriber.waitForMessages(fullTopic(u"ambient-light"), 2));
    EXPECT_EQ(ambientLight(), (QList<QByteArray>{"120.5", "120.5"}));
    for (const auto &message : m_subscriber.messagesOn(fullTopic(u"ambient-light"))) {
        EXPECT_EQ(message.qos, 1);
        EXPECT_FALSE(message.retained);
    }

    setLightProxyLevel(80.0);
    // Polls update() until the change to 80.0 arrives as the third message.
    ASSERT_TRUE(waitUntil([&] {
        m_service.ambientLightSensor()->update();
        return ambientLight().size() == 3;
    }));
    m_service.ambientLightSensor()->update(); // the same level again
    settle();
    // The repeated level added nothing, and the values are written with one decimal.
    EXPECT_EQ(ambientLight(), (QList<QByteArray>{"120.5", "120.5", "80.0"}));
}

TEST_F(StatePublishing, sendsMinusOneTwiceAndNothingMoreWithoutASensor)
{
    LogCapture logs({"AmbientLightSensor"});
    connect();
    ASSERT_TRUE(m_subscriber.waitForMessages(fullTopic(u"ambient-light"), 2));
    m_service.ambientLightSensor()->update();
    settle();
    // With neither a proxy nor an applesmc file, the service sends -1.0 at connect and nothing on
    // update.
    EXPECT_EQ(ambientLight(), (QList<QByteArray>{"-1.0", "-1.0"}));
    EXPECT_TRUE(logs.contains(QStringLiteral("critical: Failed to initialize AppleLMUController")));
}

TEST_F(StatePublishing, convertsTheApplesmcReadingWithoutAProxy)
{
    writeApplesmcLight("(1000000,0)\n");
    connect();
    ASSERT_TRUE(m_subscriber.waitForMessages(fullTopic(u"ambient-light"), 2));
    // With no proxy, the file written before connect is read at connect and sent twice, like a
    // proxy level.
    EXPECT_EQ(ambientLight(), (QList<QByteArray>{"28.5", "28.5"}));
}

TEST_F(StatePublishing, sendsTheAppearanceAtConnectAndOnEveryChange)
{
    const auto portal = startPortal(1);
    connect();
    ASSERT_TRUE(m_subscriber.waitForMessages(fullTopic(u"system-appearance")));
    // The portal started with 1 gives dark at connect, and this change to 0 gives light.
    emitPortalSettingChanged(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 0);
    ASSERT_TRUE(m_subscriber.waitForMessages(fullTopic(u"system-appearance"), 2));
    settle();
    EXPECT_EQ(appearance(), (QList<QByteArray>{"dark", "light"}));
}

TEST_F(StatePublishing, stopsEverythingAtDisconnect)
{
    const auto proxy = startLightProxy(10.0);
    const auto portal = startPortal(1);
    connect();
    ASSERT_TRUE(m_subscriber.waitForMessages(fullTopic(u"ambient-light"), 2));
    ASSERT_TRUE(m_subscriber.waitForMessages(fullTopic(u"system-appearance")));
    QCoro::waitFor(m_service.disconnect());
    // Disconnect drops both the sensor and the observer, so nothing is left to report later
    // changes.
    EXPECT_EQ(m_service.ambientLightSensor(), nullptr);
    EXPECT_EQ(m_service.systemAppearanceObserver(), nullptr);

    setLightProxyLevel(20.0);
    emitPortalSettingChanged(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 0);
    // A marker from another client after the changes: once it is in, anything the service
    // might still have sent would be too.
    m_broker.publish(QStringLiteral("marker"), "after", 1);
    ASSERT_TRUE(m_subscriber.waitForMessages(QStringLiteral("marker")));
    QCoreApplication::processEvents();
    // Only the two levels from connect time and the single appearance may be there.
    EXPECT_EQ(ambientLight().size(), 2);
    EXPECT_EQ(appearance(), QList<QByteArray>{"dark"});
}

TEST_F(StatePublishing, publishesTheSleepStateOnlyWithAClient)
{
    LogCapture logs({"MQTTService"});
    QCoro::waitFor(m_service.publishSystemSleepState(QStringLiteral("sleep")));
    // Without a client the publish is only logged, and nothing reaches the broker.
    EXPECT_TRUE(logs.contains(QStringLiteral("error: Attempt to publish system sleep state with no client")));

    connect();
    QCoro::waitFor(m_service.publishSystemSleepState(QStringLiteral("sleep")));
    ASSERT_TRUE(m_subscriber.waitForMessages(fullTopic(u"sleep-state"), 2));
    const auto sleepStates = m_subscriber.messagesOn(fullTopic(u"sleep-state"));
    // First comes the awake state sent at connect, then the state published here.
    EXPECT_EQ(payloads(sleepStates), (QList<QByteArray>{"awake", "sleep"}));
    EXPECT_EQ(sleepStates.last().qos, 1);
}

} // namespace
