/*
 * Tests MQTTService against two kinds of broker. One is a real Mosquitto instance whose log shows
 * what arrived. The other is a FakeBroker that records raw CONNECT and PUBLISH packets and can
 * refuse, stay silent, stop acknowledging or drop a connection on cue. Each fixture test owns one
 * service built from an empty Config and a LogCapture on "MQTTService". It drives the service
 * through connect, disconnect and publish, and checks three things: the statuses it emits through
 * statusChanged, the client it exposes and the lines it logs. Signal connections hang on local
 * context QObjects, so they end when the test's locals go.
 */
#include "MQTTService.h"

#include "ApplicationId.h"
#include "ExpectedDiscovery.h"
#include "HomeAssistantDiscovery.h"
#include "MachineIdentity.h"
#include "MqttClient.h"

#include "DBusSandbox.h"
#include "FakeBroker.h"
#include "LogCapture.h"
#include "MosquittoBroker.h"
#include "QtPrinting.h"
#include "ServicePrinting.h"
#include "TaskFailure.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QPointer>

#include <gtest/gtest.h>

#include <limits>
#include <vector>

using Platform::MqttClient;
using Platform::MqttError;
using TestSupport::failureOf;
using TestSupport::FakeBroker;
using TestSupport::LogCapture;
using TestSupport::MosquittoBroker;
using TestSupport::MqttSubscriber;
using TestSupport::waitUntil;
using TestSupport::whatOf;
using Config = MQTTService::Config;
using Status = MQTTService::Status;
using Error = MQTTService::Error;

namespace {

// Every Config points at the loopback address; username and password default to empty, so most
// tests connect anonymously. Tests compare whole Configs against Status::connected, so all four
// fields count.
Config configFor(quint16 port, const QString &username = {}, const QString &password = {})
{
    Config config;
    config.host = QStringLiteral("127.0.0.1");
    config.port = port;
    config.username = username;
    config.password = password;
    return config;
}

// How many PUBLISH packets on `topic` the broker has logged as received from the service.
int receivedPublishes(MosquittoBroker &broker, const QString &topic)
{
    // The sender is matched by client identifier plus a space, and the topic by its quoted form.
    // Quoting on both sides keeps 'x/state' from counting lines about 'x/sleep-state', whose
    // opening quote sits before "sleep".
    const QString received = QStringLiteral("Received PUBLISH from ") + clientIdentifier() + u' ';
    const QString quotedTopic = u'\'' + topic + u'\'';
    int count = 0;
    for (const QString &line : broker.log().split(u'\n')) {
        // One broker log line per PUBLISH, so lines are counted rather than occurrences.
        count += line.contains(received) && line.contains(quotedTopic) ? 1 : 0;
    }
    return count;
}

// A client for the broker at `port` that never connects.
std::unique_ptr<MqttClient> unconnectedClient(quint16 port)
{
    // Only constructed, never connected: publishing through it makes the service's publish fail
    // without any network timing.
    MqttClient::Options options;
    options.host = QStringLiteral("127.0.0.1");
    options.port = port;
    options.clientId = QStringLiteral("never-connected");
    return std::make_unique<MqttClient>(options);
}

// What the service announces about its connection; the state it publishes beside is left out.
QList<MqttSubscriber::Message> announcements(MqttSubscriber &subscriber)
{
    // Only these three topics are kept, so other topics the service publishes after connecting
    // can't shift the indexes the tests check.
    const QStringList topics{discoveryTopic(), fullTopic(u"state"), fullTopic(u"sleep-state")};
    QList<MqttSubscriber::Message> result;
    for (const auto &message : subscriber.messages()) {
        if (topics.contains(message.topic)) {
            result.append(message);
        }
    }
    return result;
}

// Every status the service reports, as it reports it.
class StatusRecorder
{
public:
    explicit StatusRecorder(MQTTService &service)
    {
        // status() is read when the signal fires, so each entry is the status after that change.
        // m_context scopes the connection, so the lambda never runs after the recorder is gone.
        QObject::connect(&service, &MQTTService::statusChanged, &m_context, [this, &service] { statuses.push_back(service.status()); });
    }

    std::vector<Status> statuses;

private:
    QObject m_context;
};

// Fixture giving every test a fresh service and a log capture; tests that need other services or
// brokers build their own locally.
class MQTTServiceTest : public ::testing::Test
{
protected:
    // QCoro::waitFor runs the event loop until the connect task ends. The failure tests below go
    // on to read the status, so a failed connect shows up there rather than as a throw.
    void connectService(const Config &config) { QCoro::waitFor(service.connect(config)); }

    // Declared before `service`, so the capture exists while the service is built and is destroyed
    // after it, keeping anything the service logs while being torn down.
    LogCapture log{"MQTTService"};
    MQTTService service{Config{}};
};

TEST_F(MQTTServiceTest, ConnectAnnouncesTheComputerAndDisconnectSaysOff)
{
    MosquittoBroker broker;
    MqttSubscriber subscriber(broker);
    const QString stateTopic = fullTopic(u"state");
    const QString sleepStateTopic = fullTopic(u"sleep-state");

    // What had happened at each status change: the service's own log and what the broker had taken.
    struct Moment {
        Status status;
        QStringList log;
        int onReceived;
        int awakeReceived;
    };
    std::vector<Moment> moments;
    int clientChanges = 0;
    QObject context;
    QObject::connect(&service, &MQTTService::statusChanged, &context, [&] {
        // Snapshot at each status change: the service's log and how many "state" and "sleep-state"
        // PUBLISHes the broker had received by then, which pins the order of publishing against
        // status reporting.
        moments.push_back({service.status(), log.entries(), receivedPublishes(broker, stateTopic), receivedPublishes(broker, sleepStateTopic)});
    });
    QObject::connect(&service, &MQTTService::clientChanged, &context, [&] { ++clientChanges; });
    const Config config = configFor(broker.port());

    connectService(config);

    // Exactly two changes: connecting, then connected.
    ASSERT_EQ(moments.size(), 2u);
    EXPECT_EQ(moments[0].status, Status::connecting());
    EXPECT_EQ(moments[0].onReceived, 0);
    EXPECT_EQ(moments[1].status, Status::connected(config));
    // "ON" had reached the broker before "connected" was emitted, and "awake" had not: the sleep
    // state is published only after the status changes.
    EXPECT_EQ(moments[1].onReceived, 1);
    EXPECT_EQ(moments[1].awakeReceived, 0);
    EXPECT_EQ(moments[1].log.last(), QStringLiteral("info:   publish state : atLeastOnce\n  ON"));
    EXPECT_EQ(service.status(), Status::connected(config));
    ASSERT_NE(service.client(), nullptr);
    EXPECT_EQ(clientChanges, 1);
    // The password appears as "*" even though it is empty here.
    EXPECT_EQ(log.entries().first(), QStringLiteral("info: connect\nConfig {\n  host: 127.0.0.1,\n  port: %1,\n  username: ,\n  password: *\n}\n---").arg(broker.port()));

    // "sleep-state" is published last, so once it arrives the other two are already in the
    // subscriber's list.
    ASSERT_TRUE(subscriber.waitForMessages(sleepStateTopic));
    const QList<MqttSubscriber::Message> announced = announcements(subscriber);
    // Discovery, "ON", "awake" in that order, each at QoS 1 and not retained.
    ASSERT_EQ(announced.size(), 3);
    EXPECT_EQ(announced[0].topic, discoveryTopic());
    EXPECT_EQ(announced[0].payload, expectedDiscoveryBytes());
    EXPECT_EQ(announced[1].topic, stateTopic);
    EXPECT_EQ(announced[1].payload, QByteArray("ON"));
    EXPECT_EQ(announced[2].topic, sleepStateTopic);
    EXPECT_EQ(announced[2].payload, QByteArray("awake"));
    for (const auto &message : announced) {
        EXPECT_EQ(message.qos, 1) << message.topic.toStdString();
        EXPECT_FALSE(message.retained) << message.topic.toStdString();
    }

    // Cleared so the disconnect's moments and log entries are counted from zero.
    moments.clear();
    log.clear();
    QCoro::waitFor(service.disconnect());

    ASSERT_TRUE(subscriber.waitForMessages(stateTopic, 2));
    const QList<MqttSubscriber::Message> all = announcements(subscriber);
    // The three announcements from connecting plus "OFF".
    ASSERT_EQ(all.size(), 4);
    EXPECT_EQ(all[3].topic, stateTopic);
    EXPECT_EQ(all[3].payload, QByteArray("OFF"));
    EXPECT_EQ(all[3].qos, 1);
    EXPECT_FALSE(all[3].retained);
    ASSERT_EQ(moments.size(), 1u);
    EXPECT_EQ(moments[0].status, Status::notConnected());
    // A count of 2 means the broker had received "OFF" before notConnected was emitted.
    EXPECT_EQ(moments[0].onReceived, 2) << "\"OFF\" had not reached the broker";
    EXPECT_EQ(service.client(), nullptr);
    EXPECT_EQ(clientChanges, 2);
    // The first of its own entries; a late state publish of the connection may come before it.
    const QStringList connectionEntries = log.entries().filter(QRegularExpression(QStringLiteral("^(?!.*(ambient-light|system-appearance))")));
    ASSERT_FALSE(connectionEntries.isEmpty());
    EXPECT_EQ(connectionEntries.first(), QStringLiteral("info: disconnect"));
    // A clean DISCONNECT is what keeps the broker from publishing the will that CONNECT
    // registered.
    EXPECT_TRUE(waitUntil([&] { return broker.log().contains(QStringLiteral("Received DISCONNECT from ") + clientIdentifier()); })) << broker.log().toStdString();
    // Connecting with an explicit Config never replaced the constructor's empty Config as
    // currentConfig.
    EXPECT_EQ(service.currentConfig(), Config{});
}

TEST_F(MQTTServiceTest, ConnectIdentifiesTheMachineAndAlwaysSendsCredentials)
{
    // One anonymous pair and one with a non-ASCII character and a slash in the password.
    const std::pair<QString, QString> credentials[] = {
        {QString(), QString()},
        {QStringLiteral("homeassistant"), QStringLiteral("sécret/")},
    };
    for (const auto &[username, password] : credentials) {
        SCOPED_TRACE(username.toStdString());
        // A fresh broker per row, so connects() holds only that row's CONNECT.
        FakeBroker broker;

        connectService(configFor(broker.port(), username, password));

        ASSERT_EQ(broker.connects().size(), 1);
        const FakeBroker::ConnectPacket &connect = broker.connects().first();
        EXPECT_EQ(connect.protocolName, QStringLiteral("MQTT"));
        // Level 4 is MQTT 3.1.1; keep-alive is in seconds.
        EXPECT_EQ(connect.protocolLevel, 4);
        EXPECT_EQ(connect.keepAlive, 90);
        EXPECT_TRUE(connect.cleanSession());
        EXPECT_EQ(connect.clientId, clientIdentifier());
        // Without a DISCONNECT the broker says "OFF" for the computer.
        EXPECT_TRUE(connect.hasWill());
        EXPECT_EQ(connect.willTopic, fullTopic(availabilityTopicName));
        EXPECT_EQ(connect.willPayload, QByteArray("OFF"));
        EXPECT_EQ(connect.willQos(), 1);
        EXPECT_FALSE(connect.willRetain());
        // Both flags are set even for the empty pair, so empty credentials are sent, not left out.
        EXPECT_TRUE(connect.hasUsernameFlag());
        EXPECT_TRUE(connect.hasPasswordFlag());
        EXPECT_EQ(connect.username, username);
        // The password goes on the wire as UTF-8, so "é" arrives as two bytes.
        EXPECT_EQ(connect.password, password.toUtf8());
        EXPECT_EQ(service.status(), Status::connected(configFor(broker.port(), username, password)));
    }
}

// A refusal, or a host that never answers, after an earlier successful connect.
class FailedConnectTest : public MQTTServiceTest, public ::testing::WithParamInterface<std::optional<int>>
{
};

TEST_P(FailedConnectTest, SetsTheErrorAndKeepsTheEarlierClient)
{
    // A CONNACK return code to send on the second connect, or nullopt for a broker that never
    // answers it.
    const std::optional<int> returnCode = GetParam();
    FakeBroker broker;
    const Config config = configFor(broker.port());
    // A first successful connect gives the service a client that the failed attempt must leave in
    // place.
    connectService(config);
    ASSERT_EQ(service.status(), Status::connected(config));
    MqttClient *const earlier = service.client();
    ASSERT_NE(earlier, nullptr);
    // Set only after the first connect, so just the second attempt is refused.
    broker.setConnackReturnCode(returnCode);
    StatusRecorder recorder(service);
    log.clear();
    QElapsedTimer elapsed;
    elapsed.start();

    connectService(config);

    // Return code 5 is the MQTT 3.1.1 "not authorized" refusal; codes 1 to 4 and no answer all
    // give the generic error.
    const Status expected = Status::error(returnCode == 5 ? Error::notAuthorized : Error::generic);
    ASSERT_EQ(recorder.statuses.size(), 2u);
    EXPECT_EQ(recorder.statuses[0], Status::connecting());
    EXPECT_EQ(recorder.statuses[1], expected);
    EXPECT_EQ(service.status(), expected);
    EXPECT_EQ(service.client(), earlier);
    EXPECT_EQ(log.count(QStringLiteral("error: Failed to connect: ")), 1) << log.entries().join(u'\n').toStdString();
    // The refused client is shut down: its connection closes while the earlier one stays.
    EXPECT_TRUE(waitUntil([&] { return !broker.isOpen(1); }));
    EXPECT_TRUE(broker.isOpen(0));
    if (!returnCode) {
        // Without a CONNACK the attempt ends only by timing out, and the timeout is at least 9000
        // ms.
        EXPECT_GE(elapsed.elapsed(), 9000) << "failed before the connect timeout";
    }
}

// Names the cases "returnCode1" … "returnCode5" and "noAnswer".
INSTANTIATE_TEST_SUITE_P(ConnackReturnCodes,
                         FailedConnectTest,
                         ::testing::Values(1, 2, 3, 4, 5, std::nullopt),
                         [](const auto &info) { return info.param ? "returnCode" + std::to_string(*info.param) : std::string("noAnswer"); });

TEST_F(MQTTServiceTest, WrongPasswordOnARealBrokerIsNotAuthorized)
{
    // A real broker checking credentials, so the refusal comes from a genuine CONNACK rather than
    // a scripted return code.
    MosquittoBroker broker(MosquittoBroker::Credentials{QStringLiteral("homeassistant"), QStringLiteral("right")});
    const Config good = configFor(broker.port(), QStringLiteral("homeassistant"), QStringLiteral("right"));
    connectService(good);
    ASSERT_EQ(service.status(), Status::connected(good));
    MqttClient *const earlier = service.client();
    log.clear();

    connectService(configFor(broker.port(), QStringLiteral("homeassistant"), QStringLiteral("wrong")));

    EXPECT_EQ(service.status(), Status::error(Error::notAuthorized));
    EXPECT_EQ(service.client(), earlier);
    EXPECT_EQ(log.count(QStringLiteral("error: Failed to connect: ")), 1) << log.entries().join(u'\n').toStdString();
}

class PortOutOfRangeTest : public MQTTServiceTest, public ::testing::WithParamInterface<qint64>
{
};

TEST_P(PortOutOfRangeTest, FailsAtOnceWithoutAConnectionAttempt)
{
    FakeBroker broker;
    connectService(configFor(broker.port()));
    MqttClient *const earlier = service.client();
    ASSERT_NE(earlier, nullptr);
    // Only the first connect has reached the broker so far; the bad ports must not add another.
    ASSERT_EQ(broker.connectionCount(), 1);
    // 65536 and -65536 stand for the fake broker's port moved by 65536, which reaches the fake
    // broker if the port is cut to 16 bits.
    const qint64 port = GetParam() == 65536 ? 65536 + broker.port() : GetParam() == -65536 ? qint64(broker.port()) - 65536 : GetParam();
    // Traced with a broker on port 1883: 65536 gives 67419 and -65536 gives -63653, and both leave
    // 1883 in their low 16 bits.
    Config config = configFor(0);
    config.port = port;
    StatusRecorder recorder(service);
    log.clear();

    auto connecting = service.connect(config);

    // Ready straight after the call: the port is rejected before the task ever suspends.
    EXPECT_TRUE(connecting.isReady());
    EXPECT_EQ(service.status(), Status::error(Error::generic));
    EXPECT_EQ(recorder.statuses.back(), Status::error(Error::generic));
    EXPECT_EQ(service.client(), earlier);
    EXPECT_EQ(log.count(QStringLiteral("error: Failed to connect: ")), 1) << log.entries().join(u'\n').toStdString();
    // waitUntil returns false when 500 ms pass without a second connection.
    EXPECT_FALSE(waitUntil([&] { return broker.connectionCount() > 1; }, 500));
}

// 0 and -1 are below the valid range; the 64-bit extremes test the bounds check itself.
INSTANTIATE_TEST_SUITE_P(Ports, PortOutOfRangeTest, ::testing::Values(0, -1, 65536, -65536, std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::min()));

TEST_F(MQTTServiceTest, KilledBrokerTurnsTheStatusIntoAnError)
{
    MosquittoBroker broker;
    connectService(configFor(broker.port()));
    ASSERT_NE(service.client(), nullptr);
    // A QPointer turns null once the client object is deleted, showing when it is freed.
    const QPointer<MqttClient> client = service.client();
    StatusRecorder recorder(service);

    broker.kill();

    // Waits for the first status change after the kill.
    ASSERT_TRUE(waitUntil([&] { return !recorder.statuses.empty(); }));
    EXPECT_EQ(service.status(), Status::error(Error::generic));
    // The client is dropped as soon as the loss is reported.
    EXPECT_EQ(service.client(), nullptr);
    // Shut down at once; gone once its listener, resumed from the event loop, has ended.
    EXPECT_TRUE(waitUntil([&] { return client.isNull(); }));
    EXPECT_EQ(log.count(QStringLiteral("error: Connection lost")), 1) << log.entries().join(u'\n').toStdString();

    // Nothing is left to disconnect; the attempts to come back stop, and the status says so.
    EXPECT_TRUE(log.contains(QStringLiteral("info: reconnecting in ")));
    log.clear();
    // With no client, disconnect sends and logs nothing, but it still cancels the pending
    // reconnect and reports notConnected. After a failed connect with nothing pending, the same
    // call leaves the error status alone.
    QCoro::waitFor(service.disconnect());
    EXPECT_EQ(service.status(), Status::notConnected());
    EXPECT_FALSE(log.contains(QStringLiteral("disconnect")));
}

TEST_F(MQTTServiceTest, AwakeFailingAfterConnectedEndsInError)
{
    FakeBroker broker;
    StatusRecorder recorder(service);
    // The broker goes away the moment the service reports "connected", before "awake" is sent.
    QObject context;
    // Closing inside the handler makes the connection vanish between "connected" and the "awake"
    // publish.
    QObject::connect(&service, &MQTTService::statusChanged, &context, [&] {
        if (service.status().kind() == Status::Case::connected) {
            broker.closeConnection();
        }
    });
    const Config config = configFor(broker.port());

    connectService(config);

    // Connecting, connected, then the error from the failed "awake".
    ASSERT_EQ(recorder.statuses.size(), 3u);
    EXPECT_EQ(recorder.statuses[0], Status::connecting());
    EXPECT_EQ(recorder.statuses[1], Status::connected(config));
    EXPECT_EQ(recorder.statuses[2], Status::error(Error::generic));
    EXPECT_EQ(service.client(), nullptr);
    EXPECT_EQ(log.count(QStringLiteral("error: Failed to connect: ")), 1) << log.entries().join(u'\n').toStdString();
}

// The user asked to be disconnected and is: a connection lost while "OFF" waits is no error
// to show (its text would send the user to check the settings), only a line in the log.
TEST_F(MQTTServiceTest, BrokerGoingAwayDuringDisconnectEndsNotConnected)
{
    FakeBroker broker;
    connectService(configFor(broker.port()));
    ASSERT_NE(service.client(), nullptr);
    // The broker stops sending PUBACKs, so the QoS 1 "OFF" stays unacknowledged.
    broker.setAcknowledging(false);
    const qsizetype publishesBefore = broker.publishes().size();

    auto disconnecting = service.disconnect();
    // The connection is dropped only after "OFF" is on the wire, so the failure lands while the
    // service waits for its acknowledgment.
    ASSERT_TRUE(waitUntil([&] { return broker.publishes().size() > publishesBefore && broker.publishes().last().payload == "OFF"; }));
    broker.closeConnection();
    QCoro::waitFor(std::move(disconnecting));

    EXPECT_EQ(service.status(), Status::notConnected());
    EXPECT_EQ(service.client(), nullptr);
    // The failure still leaves one line in the log.
    EXPECT_EQ(log.count(QStringLiteral("error: Failed to disconnect: ")), 1) << log.entries().join(u'\n').toStdString();
    // A condition that is never true runs the event loop for 300 ms, long enough for a late error
    // or reconnect to change the status.
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(service.status(), Status::notConnected());
}

TEST_F(MQTTServiceTest, SecondConnectReplacesAndShutsDownTheFirstClient)
{
    FakeBroker broker;
    // Different usernames make the two Configs unequal, so the status shows which connect won.
    const Config first = configFor(broker.port(), QStringLiteral("first"));
    const Config second = configFor(broker.port(), QStringLiteral("second"));
    connectService(first);
    const QPointer<MqttClient> firstClient = service.client();
    ASSERT_FALSE(firstClient.isNull());

    connectService(second);

    EXPECT_EQ(service.status(), Status::connected(second));
    ASSERT_NE(service.client(), nullptr);
    EXPECT_NE(service.client(), firstClient.data());
    // Shut down at once; gone once the tasks that held it (its listener, its publishes) have ended.
    EXPECT_TRUE(waitUntil([&] { return firstClient.isNull(); })) << "the replaced client is still alive";
    EXPECT_TRUE(waitUntil([&] { return !broker.isOpen(0); })) << "the replaced client's connection is still open";
    // Connection 1 belongs to the second client.
    EXPECT_TRUE(broker.isOpen(1));
    // Replacing a client is not treated as losing the connection.
    EXPECT_FALSE(log.contains(QStringLiteral("Connection lost")));
    // As in the first test, connect leaves currentConfig as the constructor's empty Config.
    EXPECT_EQ(service.currentConfig(), Config{});
}

TEST_F(MQTTServiceTest, SecondConnectToARealBrokerEndsConnectedWithTheSecondConfig)
{
    // Both connections carry the same client identifier, so the broker drops the first one.
    MosquittoBroker broker;
    const Config second = configFor(broker.port(), QStringLiteral("second"));
    connectService(configFor(broker.port(), QStringLiteral("first")));

    connectService(second);

    EXPECT_EQ(service.status(), Status::connected(second));
    ASSERT_NE(service.client(), nullptr);
    // The broker takes over the shared identifier without stopping.
    EXPECT_TRUE(broker.isRunning());
    MqttSubscriber subscriber(broker);
    // Publishing through the stored client after the takeover still reaches the broker.
    QCoro::waitFor(service.publishDiscoveryMessage());
    EXPECT_TRUE(subscriber.waitForMessages(discoveryTopic()));
}

TEST_F(MQTTServiceTest, DisconnectWithoutAClientChangesNothing)
{
    StatusRecorder recorder(service);

    // Never connected: no status change and no log line.
    QCoro::waitFor(service.disconnect());

    EXPECT_EQ(service.status(), Status::notConnected());
    EXPECT_TRUE(recorder.statuses.empty());
    EXPECT_TRUE(log.entries().isEmpty());

    // Port 0 fails at once, giving an error status with no client behind it.
    connectService(configFor(0));
    ASSERT_EQ(service.status(), Status::error(Error::generic));
    recorder.statuses.clear();
    log.clear();

    QCoro::waitFor(service.disconnect());

    // With no client, disconnect leaves the error status as it was.
    EXPECT_EQ(service.status(), Status::error(Error::generic));
    EXPECT_TRUE(recorder.statuses.empty());
    EXPECT_TRUE(log.entries().isEmpty());
}

TEST_F(MQTTServiceTest, PublishLogsAndSendsToTheFullTopic)
{
    MosquittoBroker broker;
    MqttSubscriber subscriber(broker, fullTopic(u"sleep-state"));
    MqttClient::Options options;
    options.host = QStringLiteral("127.0.0.1");
    options.port = broker.port();
    options.clientId = QStringLiteral("publisher-test");
    // A client of the test's own, shut down explicitly at the end.
    const auto client = std::make_shared<MqttClient>(options);
    QCoro::waitFor(client->connect());

    // publish takes a client reference and a topic suffix; the message goes to fullTopic of that
    // suffix.
    const std::exception_ptr thrown = failureOf(service.publish(QStringLiteral("sleep-state"), QStringLiteral("awake"), 1, *client));

    ASSERT_EQ(thrown, nullptr) << whatOf(thrown);
    // QoS 1 is logged as atLeastOnce, and the payload follows on an indented line.
    EXPECT_EQ(log.entries(), QStringList{QStringLiteral("info:   publish sleep-state : atLeastOnce\n  awake")});
    ASSERT_TRUE(subscriber.waitForMessages(fullTopic(u"sleep-state")));
    const MqttSubscriber::Message message = subscriber.messages().first();
    EXPECT_EQ(message.payload, QByteArray("awake"));
    EXPECT_EQ(message.qos, 1);
    EXPECT_FALSE(message.retained);

    log.clear();
    // QoS 0 logs atMostOnce and 2 logs exactlyOnce; the empty payload leaves only the indentation
    // on its line.
    ASSERT_EQ(failureOf(service.publish(QStringLiteral("sleep-state"), QString(), 0, *client)), nullptr);
    ASSERT_EQ(failureOf(service.publish(QStringLiteral("sleep-state"), QStringLiteral("sleep"), 2, *client)), nullptr);
    EXPECT_EQ(log.entries(),
              (QStringList{QStringLiteral("info:   publish sleep-state : atMostOnce\n  "), QStringLiteral("info:   publish sleep-state : exactlyOnce\n  sleep")}));
    ASSERT_TRUE(subscriber.waitForMessages(fullTopic(u"sleep-state"), 3));
    // The message at index 1 is the empty-payload publish.
    EXPECT_TRUE(subscriber.messages().at(1).payload.isEmpty());
    EXPECT_EQ(subscriber.messages().at(2).payload, QByteArray("sleep"));
    client->shutdown();
}

TEST_F(MQTTServiceTest, PublishWithAClientWithoutConnectionLogsAndThrows)
{
    FakeBroker broker;
    const auto client = unconnectedClient(broker.port());

    const std::exception_ptr thrown = failureOf(service.publish(QStringLiteral("sleep-state"), QStringLiteral("awake"), 1, *client));

    ASSERT_NE(thrown, nullptr);
    // The publish failure is rethrown as an MqttError, and its what() text is appended to the
    // logged error line.
    EXPECT_THROW(std::rethrow_exception(thrown), MqttError);
    EXPECT_EQ(log.entries(),
              (QStringList{QStringLiteral("info:   publish sleep-state : atLeastOnce\n  awake"),
                           QStringLiteral("error: publish sleep-state failed ") + QString::fromStdString(whatOf(thrown))}));
}

TEST_F(MQTTServiceTest, AFailedDiscoveryPublishIsLoggedAndNotThrown)
{
    FakeBroker broker;
    const auto client = unconnectedClient(broker.port());

    // Unlike publish, a failed discovery publish is logged and the returned task does not throw.
    EXPECT_EQ(failureOf(service.publishDiscoveryMessage(*client)), nullptr);

    ASSERT_EQ(log.entries().size(), 2);
    EXPECT_TRUE(log.entries()[0].startsWith(QStringLiteral("info:   publish homeassistant/device/")));
    EXPECT_TRUE(log.entries()[1].startsWith(QStringLiteral("error: Failed to publish device config: "))) << log.entries()[1].toStdString();
}

// The connection goes right after the discovery is acknowledged, so "ON" fails.
TEST_F(MQTTServiceTest, AFailedOnFailsTheConnectAndIsRetried)
{
    FakeBroker broker;
    // The broker acknowledges the discovery, then closes, so the next publish, "ON", fails.
    broker.closeAfterAcknowledging(discoveryTopic());
    StatusRecorder recorder(service);
    const Config config = configFor(broker.port());

    connectService(config);

    // At least two statuses, because retries add more after the error.
    ASSERT_GE(recorder.statuses.size(), 2u);
    EXPECT_EQ(recorder.statuses[0], Status::connecting());
    EXPECT_EQ(recorder.statuses[1], Status::error(Error::generic));
    EXPECT_EQ(service.client(), nullptr);
    EXPECT_TRUE(log.contains(QStringLiteral("error: publish state failed ")));
    EXPECT_TRUE(log.contains(QStringLiteral("error: Failed to connect: ")));
    EXPECT_TRUE(log.contains(QStringLiteral("info: reconnecting in ")));
    // The next attempt finds the broker as it should be.
    EXPECT_TRUE(waitUntil([&] { return service.status() == Status::connected(config) && service.client() != nullptr; }));
    // Stops the reconnect loop before the broker and service go away.
    QCoro::waitFor(service.disconnect());
}

// The broker refuses every filter: nothing is noticed, and the listener still serves what comes.
TEST_F(MQTTServiceTest, ASubackWithFailureCodesLeavesTheListenerRunning)
{
    // A logind mock on the system bus records the calls the service makes when a sleep request
    // arrives.
    const auto logind = TestSupport::DBusMock::fromTemplate(QStringLiteral("logind"), QStringLiteral("org.freedesktop.login1"), TestSupport::DBusMock::Bus::system);
    FakeBroker broker;
    // 0x80 is the MQTT SUBACK failure code.
    broker.setSubackReturnCode(0x80);
    const Config config = configFor(broker.port());
    connectService(config);
    // The subscription has been attempted, so the listener is running.
    ASSERT_TRUE(broker.waitForPackets(FakeBroker::PacketType::subscribe));

    // An empty payload on the "sleep" topic; the mock logging "Suspend False" proves the listener
    // still handled it.
    broker.sendPublish(fullTopic(u"sleep").toUtf8(), "");

    EXPECT_TRUE(logind->waitForLog(QStringLiteral("Suspend False")));
    EXPECT_EQ(service.status(), Status::connected(config));
    QCoro::waitFor(service.disconnect());
}

TEST_F(MQTTServiceTest, PublishDiscoveryMessageUsesTheStoredClient)
{
    // With no stored client the call logs an error and returns without throwing.
    QCoro::waitFor(service.publishDiscoveryMessage());
    EXPECT_EQ(log.entries(), QStringList{QStringLiteral("error: Attempt to publish discovery message with no client configured")});

    MosquittoBroker broker;
    connectService(configFor(broker.port()));
    MqttSubscriber subscriber(broker, discoveryTopic());
    log.clear();

    QCoro::waitFor(service.publishDiscoveryMessage());

    ASSERT_TRUE(subscriber.waitForMessages(discoveryTopic()));
    // Compared as a JSON object, so whitespace and key order don't matter here.
    EXPECT_EQ(QJsonDocument::fromJson(subscriber.messages().first().payload).object(), expectedDiscoveryObject());
    // The connection's state publishing may log beside it.
    const QStringList discoveryEntries = log.entries().filter(QStringLiteral("homeassistant/device/"));
    ASSERT_EQ(discoveryEntries.size(), 1) << log.entries().join(u'\n').toStdString();
    // The entry names the discovery topic with the machine identifier, then the payload's debug
    // description, which opens with "[".
    EXPECT_TRUE(discoveryEntries.first().startsWith(QStringLiteral("info:   publish homeassistant/device/") + machineIdentifier() + QStringLiteral("/config\")\n  [")))
        << discoveryEntries.first().toStdString();
}

// The program keeps its service for the whole run; these show that going away early is clean.
TEST(MQTTServiceLifetime, aDestroyedServiceClosesItsConnection)
{
    FakeBroker broker;
    // A unique_ptr lets the test destroy the service while its connection is open.
    auto service = std::make_unique<MQTTService>(Config{});
    QCoro::waitFor(service->connect(configFor(broker.port())));
    const QPointer<MqttClient> client = service->client();
    ASSERT_FALSE(client.isNull());

    service.reset();

    EXPECT_TRUE(waitUntil([&] { return !broker.isOpen(0); }));
    // The client is freed, not only disconnected, once its listener task ends.
    EXPECT_TRUE(waitUntil([&] { return client.isNull(); })) << "the listener kept the client alive";
}

TEST(MQTTServiceLifetime, aConnectUnderWayEndsQuietlyAfterItsService)
{
    FakeBroker silent;
    // The broker never sends CONNACK, so the connect task stays suspended.
    silent.setConnackReturnCode(std::nullopt);
    auto service = std::make_unique<MQTTService>(Config{});
    QCoro::Task<> connecting = service->connect(configFor(silent.port()));
    ASSERT_TRUE(silent.waitForPackets(FakeBroker::PacketType::connect));

    // The service goes while connect is still awaiting; closing the connection then wakes the
    // pending task.
    service.reset();
    silent.closeConnection();

    // The task still reaches completion after its service is gone.
    EXPECT_TRUE(waitUntil([&] { return connecting.isReady(); }));
}

} // namespace
