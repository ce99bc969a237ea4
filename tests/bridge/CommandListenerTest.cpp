/*
 * Tests the command side of MQTTService against a real Mosquitto broker and against a FakeBroker
 * that can send what a real one would not. It checks that one SUBSCRIBE covers every topic in
 * commandTable(), that each command reaches its D-Bus mock once per message whatever the payload,
 * and that a missing D-Bus service is logged while later commands still run. It also checks that
 * unsupported or non-UTF-8 topics are logged and skipped. The fixture connects in SetUp and waits
 * for the broker's SUBACK, so each test starts subscribed, and it disconnects in TearDown. The
 * last tests send Home Assistant's status during the connect or in a burst and expect no extra
 * discovery and no error.
 */
#include "ColorScheme.h"
#include "Command.h"
#include "DBusSandbox.h"
#include "DesktopMocks.h"
#include "ExpectedDiscovery.h"
#include "FakeBroker.h"
#include "HomeAssistantDiscovery.h"
#include "LogCapture.h"
#include "MachineIdentity.h"
#include "MockControl.h"
#include "MosquittoBroker.h"
#include "MQTTService.h"
#include "QtPrinting.h"

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>

#include <unistd.h>

using namespace TestSupport;

namespace {

// The broker's log names the client by this identifier, so the tests search for it there.
QString clientId()
{
    return clientIdentifier();
}

class CommandsOverMosquitto : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QCoro::waitFor(m_service.connect(m_config));
        ASSERT_EQ(m_service.status(), MQTTService::Status::connected(m_config));
        // Waits for the broker to log its SUBACK so that no command is published before the
        // subscription exists; the broker would not deliver a command published earlier.
        ASSERT_TRUE(waitUntil([&] { return m_broker.log().contains(QStringLiteral("Sending SUBACK to ") + clientId()); }));
    }
    void TearDown() override { QCoro::waitFor(m_service.disconnect()); }

    // Builds "murvale/<machine id>/<topicName>", the topic under which the service listens for its
    // own commands.
    void send(const QString &topicName, const QByteArray &payload)
    {
        m_broker.publish(QStringLiteral("murvale/") + machineIdentifier() + u'/' + topicName, payload);
    }

    DesktopServices m_desktop;
    LogCapture m_logs{"MQTTService"};
    MosquittoBroker m_broker;
    MqttSubscriber m_subscriber{m_broker};
    // Members are built in declaration order: m_broker must come before this line because the
    // config reads its port, and the config must come before m_service.
    MQTTService::Config m_config{QStringLiteral("127.0.0.1"), m_broker.port(), {}, {}};
    MQTTService m_service{m_config};
};

TEST_F(CommandsOverMosquitto, subscribesToEveryCommandTopicInOneRequest)
{
    const QString log = m_broker.log();
    // Exactly one SUBSCRIBE request, whose log entry must still list every command topic with that
    // command's QoS.
    EXPECT_EQ(log.count(QStringLiteral("Received SUBSCRIBE from ") + clientId()), 1);
    QStringList quoted;
    for (const Command &command : commandTable()) {
        const QString topic = fullTopic(command.topicName);
        EXPECT_TRUE(log.contains(QStringLiteral("\t%1 (QoS %2)").arg(topic).arg(command.qos))) << qPrintable(topic);
        quoted += u'"' + topic + u'"';
    }
    // The info line lists the topics quoted and comma-separated inside brackets; with two topics a
    // and b it ends in ["a", "b"].
    EXPECT_TRUE(m_logs.contains(QStringLiteral("info: listenening for [") + quoted.join(QStringLiteral(", ")) + u']'));
}

TEST_F(CommandsOverMosquitto, carriesOutEachCommandWhateverThePayload)
{
    // service points to the DesktopServices getter for the mock that should receive the call, and
    // call is the text expected in that mock's log.
    struct Row {
        const char *topicName;
        QList<QByteArray> payloads;
        DBusMock &(DesktopServices::*service)();
        const char *call;
    };
    // lock gets two payloads, one of them empty, so two Lock calls are expected; wake-screens gets
    // arbitrary bytes to show that the payload is not read.
    const Row rows[] = {
        {"sleep", {""}, &DesktopServices::logind, "Suspend False"},
        {"lock", {"LOCK", ""}, &DesktopServices::logind, "Lock"},
        {"wake-screens", {"\x01\x02"}, &DesktopServices::screensaver, "SimulateUserActivity"},
    };
    for (const Row &row : rows) {
        for (const QByteArray &payload : row.payloads) {
            send(QString::fromLatin1(row.topicName), payload);
        }
        DBusMock &mock = (m_desktop.*row.service)();
        // The expected count equals the number of payloads sent, so each message must cause its
        // own call.
        EXPECT_TRUE(mock.waitForLog(QString::fromLatin1(row.call), int(row.payloads.size()))) << row.topicName << "\n" << qPrintable(mock.log());
    }
    // Nothing ran more often than asked: every command is in, as the last one shows.
    EXPECT_EQ(m_desktop.logind().log().count(QStringLiteral("Suspend False")), 1);
    // The leading space and trailing newline count only log lines that end in the bare Lock call.
    EXPECT_EQ(m_desktop.logind().log().count(QStringLiteral(" Lock\n")), 2);
}

TEST_F(CommandsOverMosquitto, togglesTheColorSchemeBackAndForth)
{
    // The starting value is read first; two toggles, one with an empty payload and one with "x",
    // must return the desktop to it.
    const bool dark = Platform::ColorScheme::isDark();
    send(QStringLiteral("toggle-system-appearance"), "");
    ASSERT_TRUE(waitUntil([&] { return Platform::ColorScheme::isDark() != dark; }));
    send(QStringLiteral("toggle-system-appearance"), "x");
    ASSERT_TRUE(waitUntil([&] { return Platform::ColorScheme::isDark() == dark; }));
}

// Home Assistant marks every entity unavailable after its own restart: "ON" follows each discovery.
TEST_F(CommandsOverMosquitto, announcesAgainOnEveryHomeAssistantStatus)
{
    const QString stateTopic = fullTopic(availabilityTopicName);
    // The connect itself publishes the first "ON", so the count starts at 1.
    ASSERT_TRUE(m_subscriber.waitForMessages(stateTopic, 1));
    int expected = 1;
    // Even "offline" and an arbitrary payload each bring one more discovery and "ON"; after the
    // three sends expected is 4.
    for (const QByteArray payload : {"online", "offline", "anything"}) {
        m_broker.publish(QStringLiteral("homeassistant/status"), payload);
        ++expected;
        ASSERT_TRUE(m_subscriber.waitForMessages(stateTopic, expected)) << payload.constData();
    }
    QStringList announced;
    for (const auto &message : m_subscriber.messages()) {
        if (message.topic == discoveryTopic()) {
            EXPECT_EQ(message.payload, expectedDiscoveryBytes());
            announced += QStringLiteral("discovery");
        } else if (message.topic == stateTopic) {
            announced += QString::fromUtf8(message.payload);
        }
    }
    QStringList each;
    for (int k = 0; k < expected; ++k) {
        each += {QStringLiteral("discovery"), QStringLiteral("ON")};
    }
    // The messages must alternate in order, so the list is discovery then ON, four times: eight
    // entries.
    EXPECT_EQ(announced, each);
}

TEST_F(CommandsOverMosquitto, logsAMissingServiceAndGoesOn)
{
    // With logind stopped, the sleep call fails with ServiceUnknown; the wake-screens command sent
    // after it is what the test waits on before counting that error.
    m_desktop.stopLogind();
    send(QStringLiteral("sleep"), "");
    send(QStringLiteral("wake-screens"), "");
    ASSERT_TRUE(m_desktop.screensaver().waitForLog(QStringLiteral("SimulateUserActivity")));
    EXPECT_EQ(m_logs.count(QStringLiteral("error: Failed to put the computer to sleep: ")), 1);
    EXPECT_TRUE(m_logs.contains(QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown")));

    // Once logind is back, the same command works again, so one failure leaves no lasting state in
    // the service.
    m_desktop.startLogind();
    send(QStringLiteral("sleep"), "");
    EXPECT_TRUE(m_desktop.logind().waitForLog(QStringLiteral("Suspend False")));
}

// What a real broker never sends: topics outside the table and a topic that is not UTF-8.
TEST(CommandsOverFakeBroker, skipsWhatItCannotHandleAndAnswersTheNextCommand)
{
    DesktopServices desktop;
    LogCapture logs({"MQTTService"});
    FakeBroker broker;
    const MQTTService::Config config{QStringLiteral("127.0.0.1"), broker.port(), {}, {}};
    MQTTService service(config);
    QCoro::waitFor(service.connect(config));
    ASSERT_TRUE(broker.waitForPackets(FakeBroker::PacketType::subscribe));
    ASSERT_EQ(broker.subscribes().size(), 1);
    // Five topics in the single request, one for each command in the table.
    EXPECT_EQ(broker.subscribes().first().size(), 5);

    const QByteArray id = machineIdentifier().toUtf8();
    // Near misses: wrong case, a trailing slash, a different machine prefix, and a topic that is
    // not in the table.
    const QByteArray outside[] = {"murvale/" + id + "/Sleep", "murvale/" + id + "/sleep/", "murvale/other-" + id + "/sleep", "murvale/" + id + "/state"};
    for (const QByteArray &topic : outside) {
        broker.sendPublish(topic, "");
    }
    // A topic that is not valid UTF-8 fails before any table lookup and is logged as one PUBLISH
    // event error.
    broker.sendPublish("murvale/\xff\xfe/sleep", "");
    // A valid sleep command sent last; one Suspend call shows that none of the skipped topics
    // triggered it and that the listener kept going.
    broker.sendPublish("murvale/" + id + "/sleep", "");

    ASSERT_TRUE(desktop.logind().waitForLog(QStringLiteral("Suspend False")));
    for (const QByteArray &topic : outside) {
        EXPECT_TRUE(logs.contains(QStringLiteral("error: PUBLISH event received for unsupported topic: ") + QString::fromUtf8(topic))) << topic.constData();
    }
    EXPECT_EQ(logs.count(QStringLiteral("error: PUBLISH event error: ")), 1);
    EXPECT_EQ(desktop.logind().log().count(QStringLiteral("Suspend False")), 1);
    QCoro::waitFor(service.disconnect());
}

// The predicate never holds, so this only runs the event loop for the given time.
void idle(int milliseconds)
{
    waitUntil([] { return false; }, milliseconds);
}

int publishesOn(const FakeBroker &broker, const QString &topic)
{
    return int(std::count_if(broker.publishes().cbegin(), broker.publishes().cend(), [&](const auto &publish) { return publish.topic == topic; }));
}

// Keeps the captured lines that start with "error: ".
QStringList errorsIn(const LogCapture &logs)
{
    return logs.entries().filter(QRegularExpression(QStringLiteral("^error: ")));
}

// Home Assistant's "online" left retained on the broker, or sent while the connect is still
// announcing: the connect's own discovery and "ON" answer it, and nothing is an error.
TEST(StatusDuringTheConnect, isAnsweredByTheConnectsAnnouncement)
{
    DesktopServices desktop;
    LogCapture logs({"MQTTService"});
    {
        SCOPED_TRACE("retained");
        MosquittoBroker broker;
        MqttSubscriber subscriber(broker);
        // A retained "online" reaches the service as soon as it subscribes, while the connect is
        // still announcing.
        broker.publish(QStringLiteral("homeassistant/status"), "online", 0, MosquittoBroker::Retain::yes);
        const MQTTService::Config config{QStringLiteral("127.0.0.1"), broker.port(), {}, {}};
        MQTTService service(config);
        QCoro::waitFor(service.connect(config));
        ASSERT_EQ(service.status(), MQTTService::Status::connected(config));
        ASSERT_TRUE(waitUntil([&] {
            // The r1 flag in the broker's log shows that the retained copy was delivered to this
            // client.
            return broker.log().contains(QStringLiteral("Sending PUBLISH to ") + clientId() + QStringLiteral(" (d0, q0, r1, m0, 'homeassistant/status'"));
        }));
        // Gives the service time to react; afterwards only the connect's own discovery and "ON"
        // may exist.
        idle(500);
        EXPECT_EQ(errorsIn(logs), QStringList());
        EXPECT_EQ(subscriber.messagesOn(discoveryTopic()).size(), 1);
        EXPECT_EQ(subscriber.messagesOn(fullTopic(availabilityTopicName)).size(), 1);
        QCoro::waitFor(service.disconnect());
    }
    {
        SCOPED_TRACE("sent while the connect waits for the acknowledgement of its \"ON\"");
        logs.clear();
        FakeBroker broker;
        // The acknowledgement of "ON" is withheld, so the connect is still waiting on it when
        // "online" arrives.
        broker.setUnacknowledgedTopic(fullTopic(availabilityTopicName));
        const MQTTService::Config config{QStringLiteral("127.0.0.1"), broker.port(), {}, {}};
        MQTTService service(config);
        QCoro::Task<> connecting = service.connect(config);
        ASSERT_TRUE(broker.waitForPackets(FakeBroker::PacketType::subscribe));
        ASSERT_TRUE(waitUntil([&] { return publishesOn(broker, fullTopic(availabilityTopicName)) == 1; }));
        broker.sendPublish("homeassistant/status", "online");
        idle(500);
        EXPECT_EQ(errorsIn(logs), QStringList());
        // Still a single discovery: the status was answered by the announcement already under way.
        EXPECT_EQ(publishesOn(broker, discoveryTopic()), 1);
        QCoro::waitFor(service.disconnect());
        // The connect is awaited only after the disconnect, which lets it finish.
        QCoro::waitFor(std::move(connecting));
    }
}

// While an answer to Home Assistant's status waits for the broker, a burst of "online" adds no
// answer beside it: one more follows it, not one each.
TEST(StatusAnswers, aBurstWhileOneIsUnderWayAddsNone)
{
    DesktopServices desktop;
    LogCapture logs({"MQTTService"});
    FakeBroker broker;
    const MQTTService::Config config{QStringLiteral("127.0.0.1"), broker.port(), {}, {}};
    MQTTService service(config);
    QCoro::waitFor(service.connect(config));
    ASSERT_EQ(service.status(), MQTTService::Status::connected(config));
    ASSERT_EQ(publishesOn(broker, discoveryTopic()), 1);

    // From now on discovery is never acknowledged, so the answer to the first "online" stays
    // pending while the other 49 arrive.
    broker.setUnacknowledgedTopic(discoveryTopic());
    for (int k = 0; k < 50; ++k) {
        broker.sendPublish("homeassistant/status", "online");
    }
    ASSERT_TRUE(waitUntil([&] { return publishesOn(broker, discoveryTopic()) >= 2; }));
    idle(500);
    // After 500 ms the count is still 2, the connect's discovery plus one answer, not one answer
    // per message.
    EXPECT_EQ(publishesOn(broker, discoveryTopic()), 2);
    EXPECT_EQ(errorsIn(logs), QStringList());
    QCoro::waitFor(service.disconnect());
}

} // namespace
