/*
 * Tests MqttClient against an in-process FakeBroker, which records each packet it receives and can
 * refuse, stall or drop connections. In each fixture case the broker listens first and the client
 * is then built from optionsFor; no connection exists until connect() is run. Coroutine tasks are
 * driven by failureOf, by QCoro::waitFor, or by polling isReady. The cases follow the client's
 * life: CONNECT contents and CONNACK refusals, SUBSCRIBE and PUBLISH contents, and message streams
 * with a bounded backlog. They then cover a shut-down that fails pending work, the optional last
 * word sent at QoS 1 before DISCONNECT, host-name lookups, and the refusal of NUL characters in
 * settings.
 */
#include "MqttClient.h"

#include "DBusSandbox.h"
#include "FakeBroker.h"
#include "QtPrinting.h"
#include "TaskFailure.h"

#include <QElapsedTimer>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <vector>

using Platform::MqttClient;
using Platform::MqttError;
using Platform::MqttMessage;
using TestSupport::failureOf;
using TestSupport::FakeBroker;
using TestSupport::waitUntil;
using TestSupport::whatOf;
using PacketType = FakeBroker::PacketType;

namespace {

// Uses the loopback address as a literal, so no name lookup happens, plus a fixed client id. Every
// other option keeps its default.
MqttClient::Options optionsFor(const FakeBroker &broker)
{
    MqttClient::Options options;
    options.host = QStringLiteral("127.0.0.1");
    options.port = broker.port();
    options.clientId = QStringLiteral("client-test");
    return options;
}

// Returns the CONNACK return code carried by an MqttError, and nullopt for any other exception.
// This lets a test tell a broker's refusal apart from a transport failure. The pointer must not be
// null, because std::rethrow_exception of a null exception_ptr is undefined.
std::optional<int> connackReturnCodeOf(const std::exception_ptr &thrown)
{
    try {
        std::rethrow_exception(thrown);
    } catch (const MqttError &error) {
        return error.connackReturnCode();
    } catch (...) {
        return std::nullopt;
    }
}

// True only when the captured exception is an MqttError or derives from it.
bool isMqttError(const std::exception_ptr &thrown)
{
    try {
        std::rethrow_exception(thrown);
    } catch (const MqttError &) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

// A macro rather than a function, because an ASSERT has to return from the test body itself. The
// do/while(false) makes it a single statement. failureOf yields null when the task ended without
// throwing; otherwise the exception's text is printed.
#define ASSERT_NO_THROW_TASK(task)                                                                                                         \
    do {                                                                                                                                   \
        const std::exception_ptr thrown = failureOf(task);                                                                                 \
        ASSERT_EQ(thrown, nullptr) << whatOf(thrown);                                                                                      \
    } while (false)

class MqttClientTest : public ::testing::Test
{
protected:
    void connectClient()
    {
        ASSERT_NO_THROW_TASK(client.connect());
    }

    // Declared before the client: members are built in declaration order, so the broker's port is
    // known when the client's options are made.
    FakeBroker broker;
    MqttClient client{optionsFor(broker)};
};

TEST_F(MqttClientTest, CreatingOpensNoConnection)
{
    // Waits 500 ms and expects the wait to time out with no connection made.
    EXPECT_FALSE(waitUntil([&] { return broker.connectionCount() > 0; }, 500));
}

TEST_F(MqttClientTest, ConnectSendsTheGivenIdentityAndSettings)
{
    MqttClient::Options options = optionsFor(broker);
    // A non-ASCII user name and a password with a slash and a blank check that both are sent
    // unchanged. The password is compared as UTF-8 bytes.
    options.clientId = QStringLiteral("org.example.Test-studio-mac");
    options.username = QStringLiteral("Jürgen");
    options.password = QStringLiteral("pa/ss word");
    options.keepAlive = std::chrono::seconds(30);
    MqttClient configured(options);

    ASSERT_NO_THROW_TASK(configured.connect());

    ASSERT_EQ(broker.connects().size(), 1);
    const FakeBroker::ConnectPacket &connect = broker.connects().first();
    EXPECT_EQ(connect.protocolName, QStringLiteral("MQTT"));
    // Protocol level 4 is MQTT 3.1.1. A clean session and no will are expected by default.
    EXPECT_EQ(connect.protocolLevel, 4);
    EXPECT_EQ(connect.keepAlive, 30);
    EXPECT_EQ(connect.clientId, options.clientId);
    EXPECT_TRUE(connect.cleanSession());
    EXPECT_FALSE(connect.hasWill());
    EXPECT_EQ(connect.username, options.username);
    EXPECT_EQ(connect.password, options.password.toUtf8());
}

TEST_F(MqttClientTest, RefusedConnectCarriesTheConnackReturnCode)
{
    // Codes 1 to 5 are the refusals that MQTT 3.1.1 defines for CONNACK; 0 would accept. Each code
    // gets a fresh client, and for 3 the message must contain "return code 3".
    for (const int returnCode : {1, 2, 3, 4, 5}) {
        SCOPED_TRACE(returnCode);
        broker.setConnackReturnCode(returnCode);
        MqttClient refused(optionsFor(broker));

        const std::exception_ptr thrown = failureOf(refused.connect());

        ASSERT_TRUE(isMqttError(thrown)) << whatOf(thrown);
        EXPECT_EQ(connackReturnCodeOf(thrown), returnCode);
        EXPECT_NE(whatOf(thrown).find("return code " + std::to_string(returnCode)), std::string::npos) << whatOf(thrown);
    }
}

TEST(MqttClientNetworkTest, ConnectToAClosedPortFailsWithoutAReturnCode)
{
    // Listening on port 0 picks a free port. The server closes when the block ends, leaving a port
    // where nothing listens, so the connection is refused by the operating system and never
    // reaches a broker.
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    MqttClient::Options options;
    options.host = QStringLiteral("127.0.0.1");
    options.port = closedPort;
    options.clientId = QStringLiteral("client-test");
    MqttClient client(options);

    const std::exception_ptr thrown = failureOf(client.connect());

    ASSERT_TRUE(isMqttError(thrown)) << whatOf(thrown);
    // No CONNACK ever arrived, so there is no return code to carry.
    EXPECT_EQ(connackReturnCodeOf(thrown), std::nullopt);
}

TEST_F(MqttClientTest, SubscribeSendsEveryFilterWithItsOwnQosInOneRequest)
{
    connectClient();
    // QoS 0, 1 and 2 and both wildcards. The broker's recorded filters must equal this list, in
    // the same order.
    const QList<FakeBroker::Subscription> filters = {
        {QStringLiteral("murvale/studio-mac/sleep"), 0},
        {QStringLiteral("murvale/studio-mac/wake-screens"), 1},
        {QStringLiteral("homeassistant/status"), 0},
        {QStringLiteral("a/+/c/#"), 2},
    };
    QList<MqttClient::Subscription> subscriptions;
    for (const auto &filter : filters) {
        subscriptions += MqttClient::Subscription{filter.topicFilter, filter.qos};
    }

    ASSERT_NO_THROW_TASK(client.subscribe(subscriptions));

    // All four filters must travel in exactly one SUBSCRIBE packet.
    EXPECT_EQ(broker.packetTypes().count(PacketType::subscribe), 1);
    ASSERT_EQ(broker.subscribes().size(), 1);
    EXPECT_EQ(broker.subscribes().first(), filters);
}

TEST_F(MqttClientTest, PublishSendsTopicPayloadQosAndRetainFlagAsGiven)
{
    connectClient();

    ASSERT_NO_THROW_TASK(client.publish(QStringLiteral("murvale/küche/sleep-state"), "awake", 1, false));
    ASSERT_NO_THROW_TASK(client.publish(QStringLiteral("t"), QByteArray(), 0, true));
    // Waits for both packets to arrive, because the QoS 0 publish may complete before the broker
    // has recorded it.
    ASSERT_TRUE(broker.waitForPackets(PacketType::publish, 2));

    ASSERT_EQ(broker.publishes().size(), 2);
    const auto &first = broker.publishes().at(0);
    EXPECT_EQ(first.topic, QStringLiteral("murvale/küche/sleep-state"));
    EXPECT_EQ(first.payload, QByteArray("awake"));
    EXPECT_EQ(first.qos, 1);
    EXPECT_FALSE(first.retained);
    const auto &second = broker.publishes().at(1);
    EXPECT_EQ(second.topic, QStringLiteral("t"));
    EXPECT_TRUE(second.payload.isEmpty());
    EXPECT_EQ(second.qos, 0);
    EXPECT_TRUE(second.retained);
}

TEST_F(MqttClientTest, MessageStreamDeliversPublishesInOrderAndEndsAtShutdown)
{
    connectClient();
    // The stream is opened after connecting and before anything is published, so it sees all four
    // messages.
    const auto stream = client.messages();

    broker.sendPublish("murvale/studio-mac/sleep", "1");
    broker.sendPublish("homeassistant/status", "online");
    // An explicit length keeps the NUL and 0xff bytes in the payload instead of ending the C
    // string at the NUL.
    broker.sendPublish("murvale/studio-mac/lock", QByteArray("\0\xff", 2));
    broker.sendPublish("murvale/studio-mac/wake-screens", QByteArray());

    const QList<std::pair<QString, QByteArray>> expected = {
        {QStringLiteral("murvale/studio-mac/sleep"), "1"},
        {QStringLiteral("homeassistant/status"), "online"},
        {QStringLiteral("murvale/studio-mac/lock"), QByteArray("\0\xff", 2)},
        {QStringLiteral("murvale/studio-mac/wake-screens"), QByteArray()},
    };
    for (const auto &[topic, payload] : expected) {
        // nullopt would mean the stream has ended. The test expects the broker's messages to
        // arrive as QoS 0 and not retained.
        const std::optional<MqttMessage> message = QCoro::waitFor(stream->next());
        ASSERT_TRUE(message.has_value());
        EXPECT_EQ(message->topic, topic);
        EXPECT_EQ(message->payload, payload);
        EXPECT_EQ(message->qos, 0);
        EXPECT_FALSE(message->retained);
    }

    // A stream sees only what arrives after its creation.
    const auto later = client.messages();
    broker.sendPublish("after", "x");
    // Both streams receive the same later message, so each open stream gets its own delivery of
    // every message.
    EXPECT_EQ(QCoro::waitFor(stream->next())->topic, QStringLiteral("after"));
    EXPECT_EQ(QCoro::waitFor(later->next())->topic, QStringLiteral("after"));

    // After shutdown, both existing streams and a stream opened afterwards all end with nullopt.
    client.shutdown();
    EXPECT_EQ(QCoro::waitFor(stream->next()), std::nullopt);
    EXPECT_EQ(QCoro::waitFor(later->next()), std::nullopt);
    EXPECT_EQ(QCoro::waitFor(client.messages()->next()), std::nullopt);
}

// A reader slower than a flood: what waits is bounded, what is kept comes in order, and every
// message dropped is reported, once for the burst.
TEST_F(MqttClientTest, StreamKeepsABoundedBacklogAndReportsWhatItDropped)
{
    connectClient();
    const auto stream = client.messages();
    std::map<QString, qint64> reported;
    int reports = 0;
    // Sums the reported drop counts per topic and counts the signals, so the test can check that
    // the burst was reported exactly once.
    QObject::connect(&client, &MqttClient::messagesDropped, [&](const QString &topic, qint64 count) {
        reported[topic] += count;
        ++reports;
    });
    // 2000 messages with no reads in between far exceed handOverCapacity plus streamCapacity, so
    // the backlog has to overflow.
    constexpr int sent = 2000;
    for (int k = 0; k < sent; ++k) {
        broker.sendPublish("flood", QByteArray::number(k));
    }
    ASSERT_TRUE(waitUntil([&] { return reports > 0; }));

    std::vector<int> kept;
    for (;;) {
        // Each read gets 200 ms. A read still waiting after that is taken to mean the backlog has
        // been drained.
        auto next = stream->next();
        if (!waitUntil([&] { return next.isReady(); }, 200)) {
            // Nothing more: the shut-down ends the read still waiting.
            client.shutdown();
            EXPECT_EQ(QCoro::waitFor(std::move(next)), std::nullopt);
            break;
        }
        kept.push_back(QCoro::waitFor(std::move(next))->payload.toInt());
    }
    // The payloads are 0 to 1999 in send order. A sorted list with no adjacent repeats therefore
    // means the kept messages came in order and without duplicates. Kept plus reported must equal
    // 2000, so no message vanished unreported.
    EXPECT_LE(kept.size(), MqttClient::handOverCapacity + MqttClient::streamCapacity);
    EXPECT_TRUE(std::is_sorted(kept.cbegin(), kept.cend()));
    EXPECT_EQ(std::adjacent_find(kept.cbegin(), kept.cend()), kept.cend());
    EXPECT_EQ(qint64(kept.size()) + reported[QStringLiteral("flood")], sent);
    EXPECT_EQ(reports, 1);
}

TEST_F(MqttClientTest, StreamReportsATopicThatIsNotUtf8AndGoesOn)
{
    connectClient();
    const auto stream = client.messages();

    // The bytes 0xff and 0xfe never occur in UTF-8. The bad topic surfaces as an MqttError from
    // one next() call, and the following read still receives "good".
    broker.sendPublish("bad\xff\xfe", "x");
    broker.sendPublish("good", "y");

    const std::exception_ptr thrown = failureOf(stream->next());
    EXPECT_TRUE(isMqttError(thrown)) << whatOf(thrown);
    const std::optional<MqttMessage> message = QCoro::waitFor(stream->next());
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->topic, QStringLiteral("good"));
}

TEST_F(MqttClientTest, WaitingStreamEndsWhenTheClientShutsDown)
{
    connectClient();
    const auto stream = client.messages();
    // The outer optional shows whether the read has finished at all; the inner one is what the
    // stream returned.
    std::optional<std::optional<MqttMessage>> received;
    const auto read = [&]() -> QCoro::Task<> { received = co_await stream->next(); };
    // Calling read starts the coroutine, which suspends inside next(). processEvents gives any
    // queued delivery a chance to run, and none should arrive.
    auto reading = read();
    QCoreApplication::processEvents();
    EXPECT_FALSE(received.has_value());

    client.shutdown();

    // The shut-down has to resume the suspended read with nullopt.
    ASSERT_TRUE(waitUntil([&] { return received.has_value(); }));
    EXPECT_EQ(*received, std::nullopt);
}

TEST_F(MqttClientTest, PendingOperationsFailAtShutdown)
{
    connectClient();
    // With acknowledgements off, the QoS 1 publish and the subscribe stay pending. Waiting for
    // their packets ensures they were sent before the shut-down.
    broker.setAcknowledging(false);
    auto publishing = client.publish(QStringLiteral("t"), "x", 1, false);
    auto subscribing = client.subscribe({{QStringLiteral("s"), 1}});
    ASSERT_TRUE(broker.waitForPackets(PacketType::publish));
    ASSERT_TRUE(broker.waitForPackets(PacketType::subscribe));
    EXPECT_FALSE(publishing.isReady());
    EXPECT_FALSE(subscribing.isReady());

    client.shutdown();

    EXPECT_TRUE(isMqttError(failureOf(std::move(publishing))));
    EXPECT_TRUE(isMqttError(failureOf(std::move(subscribing))));
    EXPECT_TRUE(client.isShutDown());
    // After shutdown, any new publish or connect fails at once.
    EXPECT_TRUE(isMqttError(failureOf(client.publish(QStringLiteral("t"), "x", 1, false))));
    EXPECT_TRUE(isMqttError(failureOf(client.connect())));
}

TEST_F(MqttClientTest, ConnectStillWaitingForConnackFailsAtShutdown)
{
    // With no return code set, the broker never answers CONNECT, so connect stays pending.
    broker.setConnackReturnCode(std::nullopt);
    auto connecting = client.connect();
    ASSERT_TRUE(broker.waitForPackets(PacketType::connect));
    EXPECT_FALSE(connecting.isReady());

    client.shutdown();

    EXPECT_TRUE(isMqttError(failureOf(std::move(connecting))));
    // The shut-down must close the socket as well as fail the task.
    EXPECT_TRUE(waitUntil([&] { return broker.openConnectionCount() == 0; }));
}

TEST_F(MqttClientTest, ShutdownClosesTheConnection)
{
    connectClient();
    ASSERT_EQ(broker.openConnectionCount(), 1);

    client.shutdown();

    EXPECT_TRUE(waitUntil([&] { return broker.openConnectionCount() == 0; }));
}

TEST_F(MqttClientTest, BrokerClosingTheConnectionIsReportedAndFailsPendingRequests)
{
    connectClient();
    int lost = 0;
    QObject::connect(&client, &MqttClient::connectionLost, [&] { ++lost; });
    broker.setAcknowledging(false);
    auto publishing = client.publish(QStringLiteral("t"), "x", 1, false);
    ASSERT_TRUE(broker.waitForPackets(PacketType::publish));

    broker.closeConnection();

    // Exactly one connectionLost, and the unacknowledged QoS 1 publish fails.
    ASSERT_TRUE(waitUntil([&] { return lost == 1; }));
    EXPECT_TRUE(isMqttError(failureOf(std::move(publishing))));
}

TEST_F(MqttClientTest, ShortKeepAlivePingsAndStaysConnected)
{
    MqttClient::Options options = optionsFor(broker);
    // With a one-second keep-alive, two PINGREQs within waitForPackets show that the client pings
    // repeatedly. isOpen(0) confirms that the first connection is still open.
    options.keepAlive = std::chrono::seconds(1);
    MqttClient pinging(options);
    int lost = 0;
    QObject::connect(&pinging, &MqttClient::connectionLost, [&] { ++lost; });

    ASSERT_NO_THROW_TASK(pinging.connect());

    EXPECT_TRUE(broker.waitForPackets(PacketType::pingreq, 2));
    EXPECT_EQ(lost, 0);
    EXPECT_TRUE(broker.isOpen(0));
}

// The topic, the payload "OFF" and two durations. Per the timing check below, the durations are
// the shut-down's bounds of 2 s and 1 s.
MqttClient::LastWord offOn(const QString &topic)
{
    return {topic, "OFF", std::chrono::seconds(2), std::chrono::seconds(1)};
}

// The last word, acknowledged, then DISCONNECT: the broker passes it on and drops the will.
TEST_F(MqttClientTest, ShutdownSaysTheLastWordThenDisconnects)
{
    connectClient();
    int lost = 0;
    QObject::connect(&client, &MqttClient::connectionLost, [&] { ++lost; });

    client.shutdown(offOn(QStringLiteral("state")));
    // closed() yields a Closing, whose ending says how the shut-down went and whose failure holds
    // the text shown on mismatch.
    const MqttClient::Closing closing = QCoro::waitFor(client.closed());

    EXPECT_EQ(closing.ending, MqttClient::Ending::saidLastWord) << closing.failure.toStdString();
    EXPECT_TRUE(broker.waitForPackets(PacketType::disconnect));
    // mid(1) skips the CONNECT, so exactly PUBLISH and then DISCONNECT must follow. The last word
    // goes out at QoS 1 and is not retained.
    EXPECT_EQ(broker.packetTypes().mid(1), (QList<PacketType>{PacketType::publish, PacketType::disconnect}));
    ASSERT_EQ(broker.publishes().size(), 1);
    EXPECT_EQ(broker.publishes().first().topic, QStringLiteral("state"));
    EXPECT_EQ(broker.publishes().first().payload, "OFF");
    EXPECT_EQ(broker.publishes().first().qos, 1);
    EXPECT_FALSE(broker.publishes().first().retained);
    EXPECT_TRUE(waitUntil([&] { return broker.openConnectionCount() == 0; }));
    // Lets any queued connectionLost arrive: an orderly close must not emit it.
    QCoreApplication::processEvents();
    EXPECT_EQ(lost, 0);
}

// However the broker takes the last word, the shut-down ends within its bounds and says how.
TEST(MqttClientLastWordTest, EndsAsTheBrokerLetsIt)
{
    // beforeShutdown prepares the broker before shutdown. onLastWord acts once the last word's
    // PUBLISH has arrived. ending is the expected result.
    struct Case {
        const char *name;
        std::function<void(FakeBroker &)> beforeShutdown;
        std::function<void(FakeBroker &)> onLastWord;
        MqttClient::Ending ending;
    };
    // A PUBACK gives saidLastWord. No PUBACK gives lastWordUnacknowledged once the bound runs out.
    // A connection lost while waiting gives failed. No connection at all gives quiet, with nothing
    // published.
    const Case cases[] = {
        {"acknowledged", [](FakeBroker &) {}, [](FakeBroker &) {}, MqttClient::Ending::saidLastWord},
        {"never acknowledged", [](FakeBroker &broker) { broker.setAcknowledging(false); }, [](FakeBroker &) {}, MqttClient::Ending::lastWordUnacknowledged},
        {"the connection closed meanwhile", [](FakeBroker &broker) { broker.setAcknowledging(false); },
         [](FakeBroker &broker) { broker.closeConnection(); }, MqttClient::Ending::failed},
        {"no connection left", [](FakeBroker &broker) { broker.closeConnection(); }, [](FakeBroker &) {}, MqttClient::Ending::quiet},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeBroker broker;
        MqttClient client(optionsFor(broker));
        ASSERT_NO_THROW_TASK(client.connect());
        int lost = 0;
        QObject::connect(&client, &MqttClient::connectionLost, [&] { ++lost; });
        c.beforeShutdown(broker);
        // When beforeShutdown closed the connection, the client must notice the loss first, so
        // that shutdown finds no connection.
        if (broker.openConnectionCount() == 0) {
            ASSERT_TRUE(waitUntil([&] { return lost == 1; }));
        }
        QElapsedTimer elapsed;
        elapsed.start();

        client.shutdown(offOn(QStringLiteral("state")));
        // A quiet ending publishes nothing, so waiting for a PUBLISH would only time out.
        if (c.ending != MqttClient::Ending::quiet) {
            ASSERT_TRUE(broker.waitForPackets(PacketType::publish));
        }
        c.onLastWord(broker);
        auto closing = client.closed();
        // Ten seconds lies far beyond every bound, so a hang shows up as this failure instead of a
        // stuck test.
        ASSERT_TRUE(waitUntil([&] { return closing.isReady(); }, 10000)) << "the shut-down never ended";

        EXPECT_EQ(QCoro::waitFor(std::move(closing)).ending, c.ending);
        // Its own bounds, 2 s and 1 s; a generous margin.
        EXPECT_LT(elapsed.elapsed(), 5000);
        EXPECT_TRUE(waitUntil([&] { return broker.openConnectionCount() == 0; }));
    }
}

// The client may go the moment after its shut-down began: the last word is said all the same,
// and every caller still waiting for the close returns.
TEST(MqttClientLastWordTest, IsSaidAlsoWhenTheClientGoesFirst)
{
    FakeBroker broker;
    // A unique_ptr lets the client be destroyed right after shutdown. Both closed() tasks, taken
    // before the reset, must still finish, and the broker must still receive PUBLISH then
    // DISCONNECT.
    auto client = std::make_unique<MqttClient>(optionsFor(broker));
    ASSERT_NO_THROW_TASK(client->connect());

    client->shutdown(offOn(QStringLiteral("state")));
    auto first = client->closed();
    auto second = client->closed();
    client.reset();

    EXPECT_TRUE(waitUntil([&] { return first.isReady() && second.isReady(); })) << "a caller was stranded";
    ASSERT_TRUE(broker.waitForPackets(PacketType::disconnect));
    EXPECT_EQ(broker.packetTypes().mid(1), (QList<PacketType>{PacketType::publish, PacketType::disconnect}));
    EXPECT_EQ(broker.publishes().first().payload, "OFF");
}

TEST_F(MqttClientTest, PublishFailsAndNothingIsSaidWithoutAConnection)
{
    // Without connect, publish fails at once. The shut-down with a last word ends quiet, and the
    // broker saw no connection, so shutdown does not connect just to say it.
    EXPECT_TRUE(isMqttError(failureOf(client.publish(QStringLiteral("t"), "x", 1, false))));
    client.shutdown(offOn(QStringLiteral("state")));
    EXPECT_EQ(QCoro::waitFor(client.closed()).ending, MqttClient::Ending::quiet);
    EXPECT_EQ(broker.connectionCount(), 0);
}

// A second request of a kind already pending fails at once; the first one still ends. A second
// shut-down changes nothing: both wait for the one close.
TEST_F(MqttClientTest, ASecondConnectFailsWhileTheFirstIsPendingAndShutdownsJoinTheFirst)
{
    // The broker never answers, so the first connect stays pending while the second is refused.
    // Closing the broker's side then fails the first.
    broker.setConnackReturnCode(std::nullopt);
    auto connecting = client.connect();
    EXPECT_TRUE(isMqttError(failureOf(client.connect())));
    ASSERT_TRUE(broker.waitForPackets(PacketType::connect));
    EXPECT_FALSE(connecting.isReady());
    broker.closeConnection();
    EXPECT_TRUE(isMqttError(failureOf(std::move(connecting))));

    FakeBroker answering;
    // Each run uses a new client on one broker. A plain shutdown after one with a last word must
    // not stop the last word: both closed() tasks end, and the ending is saidLastWord.
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE(run);
        MqttClient other(optionsFor(answering));
        ASSERT_NO_THROW_TASK(other.connect());
        other.shutdown(offOn(QStringLiteral("state")));
        auto first = other.closed();
        other.shutdown();
        auto second = other.closed();
        EXPECT_TRUE(waitUntil([&] { return first.isReady() && second.isReady(); })) << "a close was stranded";
        EXPECT_EQ(QCoro::waitFor(std::move(second)).ending, MqttClient::Ending::saidLastWord);
    }
}

// Once shut down, the client says its last word and nothing else.
TEST_F(MqttClientTest, AClosingClientPublishesOnlyItsLastWord)
{
    connectClient();
    // Unacknowledged, the last word keeps the client closing while the publish is tried. The
    // refusal must be an MqttError with isShutDown set, and the broker receives only the last
    // word.
    broker.setAcknowledging(false);
    client.shutdown(offOn(QStringLiteral("state")));

    const std::exception_ptr refused = failureOf(client.publish(QStringLiteral("t"), "x", 1, false));
    ASSERT_TRUE(isMqttError(refused));
    try {
        std::rethrow_exception(refused);
    } catch (const MqttError &error) {
        EXPECT_TRUE(error.isShutDown());
    }
    QCoro::waitFor(client.closed());
    ASSERT_EQ(broker.publishes().size(), 1);
    EXPECT_EQ(broker.publishes().first().topic, QStringLiteral("state"));
}

// Paho would look a name up itself, holding the lock that every call of the main thread takes.
TEST(MqttClientLookupTest, ANameIsLookedUpAndAFailedLookupFailsTheConnect)
{
    FakeBroker broker;
    MqttClient::Options options = optionsFor(broker);
    // "localhost" has to be resolved by the client itself before it connects to the broker.
    options.host = QStringLiteral("localhost");
    MqttClient named(options);
    ASSERT_NO_THROW_TASK(named.connect());
    EXPECT_EQ(broker.connects().size(), 1);

    // Answered by the test's resolver at once, without any network.
    options.host = QStringLiteral("missing.murvale.test");
    MqttClient missing(options);
    const std::exception_ptr thrown = failureOf(missing.connect());
    ASSERT_TRUE(isMqttError(thrown)) << whatOf(thrown);
    // The message must quote the host that could not be found.
    EXPECT_NE(whatOf(thrown).find("cannot look up the broker's host \"missing.murvale.test\""), std::string::npos) << whatOf(thrown);
    EXPECT_EQ(connackReturnCodeOf(thrown), std::nullopt);
    // Still one CONNECT: the failed lookup never reached the broker.
    EXPECT_EQ(broker.connects().size(), 1);
}

// A shut-down abandons a lookup under way: the connect ends at once, nothing connects later.
TEST(MqttClientLookupTest, AShutdownAbandonsASlowLookup)
{
    FakeBroker broker;
    MqttClient::Options options = optionsFor(broker);
    options.host = QStringLiteral("slow.murvale.test");
    MqttClient client(options);
    auto connecting = client.connect();
    // A predicate that is never true turns waitUntil into a 300 ms wait that keeps processing
    // events. The test expects this lookup to be still under way afterwards.
    waitUntil([] { return false; }, 300);
    ASSERT_FALSE(connecting.isReady());

    QElapsedTimer elapsed;
    elapsed.start();
    client.shutdown();
    EXPECT_TRUE(isMqttError(failureOf(std::move(connecting))));
    // The shut-down must fail connect within 1 s. For 3.5 s afterwards no connection may reach the
    // broker, even if the lookup completes.
    EXPECT_LT(elapsed.elapsed(), 1000);
    EXPECT_FALSE(waitUntil([&] { return broker.connectionCount() > 0; }, 3500));
}

// A NUL would cut the C string short: "127.0.0.1\0x" must not become a connection to 127.0.0.1.
TEST(MqttClientSettingsTest, ANulInHostUserNameOrPasswordIsRefusedBeforeAnyConnection)
{
    FakeBroker broker;
    // Iterates over pointers to members, appending a NUL and then "x" to one field at a time.
    // Building the client must throw MqttError, and the broker must never see a connection.
    for (const auto field : {&MqttClient::Options::host, &MqttClient::Options::username, &MqttClient::Options::password}) {
        MqttClient::Options options = optionsFor(broker);
        options.*field += QChar(0) + QStringLiteral("x");
        EXPECT_THROW(MqttClient client(options), MqttError);
    }
    EXPECT_FALSE(waitUntil([&] { return broker.connectionCount() > 0; }, 500));
}
