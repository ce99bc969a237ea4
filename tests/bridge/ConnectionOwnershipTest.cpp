// The connection's owner keeps the truth: a connection lost at any step is noticed and retried,
// a newer action is never overwritten by an older one, a dead connection after a wake is
// replaced at once, and a broker that stops answering never holds up a disconnect.
#include "DBusSandbox.h"
#include "DesktopMocks.h"
#include "FakeBroker.h"
#include "HomeAssistantDiscovery.h"
#include "LogCapture.h"
#include "MachineIdentity.h"
#include "MosquittoBroker.h"
#include "MqttClient.h"
#include "MQTTService.h"
#include "ServicePrinting.h"
#include "TcpRelay.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>

using namespace TestSupport;
using namespace std::chrono_literals;

namespace {

using Status = MQTTService::Status;
using Error = MQTTService::Error;
using PacketType = FakeBroker::PacketType;

MQTTService::Config configOf(quint16 port)
{
    return {QStringLiteral("127.0.0.1"), port, {}, {}};
}

void idle(std::chrono::milliseconds duration)
{
    waitUntil([] { return false; }, int(duration.count()));
}

class ConnectionOwnership : public ::testing::Test
{
protected:
    void TearDown() override { QCoro::waitFor(m_service.disconnect()); }

    bool waitForConnection(const MQTTService::Config &config, int timeoutMs = 30000)
    {
        return waitUntil([&] { return m_service.status() == Status::connected(config) && m_service.client() != nullptr; }, timeoutMs);
    }

    DesktopServices m_desktop;
    LogCapture m_logs{"MQTTService"};
    MQTTService m_service{MQTTService::Config()};
};

// The loss comes after the last acknowledgement of the connect sequence, when it awaits nothing.
TEST_F(ConnectionOwnership, aLossRightAfterAwakeIsNoticedAndRetried)
{
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE(run);
        FakeBroker broker;
        broker.closeAfterAcknowledging(fullTopic(u"sleep-state"));
        const auto config = configOf(broker.port());
        QCoro::waitFor(m_service.connect(config));

        ASSERT_TRUE(waitUntil([&] { return broker.connects().size() == 2; })) << "no retry";
        EXPECT_TRUE(m_logs.contains(QStringLiteral("info: reconnecting in ")));
        ASSERT_TRUE(waitForConnection(config));
        EXPECT_EQ(broker.openConnectionCount(), 1);
        QCoro::waitFor(m_service.disconnect());
        m_logs.clear();
    }
}

// The stored connection goes while a newer connect, later superseded, still hangs at its CONNECT.
TEST_F(ConnectionOwnership, aLossDuringAnAbandonedConnectChangesTheStatusAndIsRetried)
{
    MosquittoBroker broker;
    const auto config = configOf(broker.port());
    FakeBroker silent;
    silent.setConnackReturnCode(std::nullopt);

    QCoro::Task<> abandoned = m_service.connect(configOf(silent.port()));
    ASSERT_TRUE(silent.waitForPackets(PacketType::connect));
    QCoro::waitFor(m_service.connect(config));
    ASSERT_EQ(m_service.status(), Status::connected(config));

    broker.kill();
    ASSERT_TRUE(waitUntil([&] { return m_service.status() == Status::error(Error::generic); }, 5000)) << testing::PrintToString(m_service.status());
    EXPECT_EQ(m_service.client(), nullptr);
    EXPECT_TRUE(waitUntil([&] { return m_logs.contains(QStringLiteral("info: reconnecting in ")); }, 5000));
    broker.start();
    EXPECT_TRUE(waitForConnection(config));
    QCoro::waitFor(std::move(abandoned));
}

// The disconnect waits for a broker that no longer acknowledges; the user connects elsewhere.
TEST_F(ConnectionOwnership, aDisconnectOvertakenByAConnectLeavesItsStatus)
{
    FakeBroker frozen;
    MosquittoBroker other;
    QCoro::waitFor(m_service.connect(configOf(frozen.port())));
    ASSERT_EQ(m_service.status(), Status::connected(configOf(frozen.port())));
    frozen.setAcknowledging(false);

    QCoro::Task<> disconnecting = m_service.disconnect();
    QCoro::waitFor(m_service.connect(configOf(other.port())));
    QCoro::waitFor(std::move(disconnecting));

    EXPECT_TRUE(m_logs.contains(QStringLiteral("warning: Disconnected without an acknowledgement of \"OFF\" within 2 s")));
    EXPECT_EQ(m_service.status(), Status::connected(configOf(other.port())));
    ASSERT_NE(m_service.client(), nullptr);
    other.publish(fullTopic(u"lock"), "");
    EXPECT_TRUE(m_desktop.logind().waitForLog(QStringLiteral(" Lock")));
}

// logind restarted, or its wake signal lost: the retries must not stop for good.
TEST_F(ConnectionOwnership, aSleepSignalWithoutWakeSignalStopsRetriesForAWhileOnly)
{
    MosquittoBroker broker;
    const auto config = configOf(broker.port());
    QCoro::waitFor(m_service.connect(config));
    ASSERT_TRUE(sendPrepareForSleep(true));
    broker.stop();
    ASSERT_TRUE(waitUntil([&] { return m_service.client() == nullptr; }));
    broker.start();

    QElapsedTimer sinceStart;
    sinceStart.start();
    ASSERT_TRUE(waitForConnection(config, 120000));
    EXPECT_LE(sinceStart.elapsed(), 120000);
    EXPECT_TRUE(m_logs.contains(QStringLiteral("info: no wake signal after the sleep signal: counting as awake")));
}

// The route to the broker died during the sleep: the sockets stay open, nothing comes through.
TEST_F(ConnectionOwnership, aConnectionThatDiedInTheSleepIsReplacedAtOnceAfterWaking)
{
    MosquittoBroker broker;
    MqttSubscriber subscriber(broker, fullTopic(availabilityTopicName));
    TcpRelay relay(broker.port());
    const auto config = configOf(relay.port());
    QCoro::waitFor(m_service.connect(config));
    ASSERT_EQ(m_service.status(), Status::connected(config));
    const Platform::MqttClient *beforeSleep = m_service.client();

    ASSERT_TRUE(sendPrepareForSleep(true));
    relay.silenceExisting();
    QElapsedTimer sinceWake;
    sinceWake.start();
    ASSERT_TRUE(sendPrepareForSleep(false));
    ASSERT_TRUE(waitUntil([&] { return m_service.client() != nullptr && m_service.client() != beforeSleep && m_service.status() == Status::connected(config); }, 30000));
    const qint64 reconnectedAfterMs = sinceWake.elapsed();
    EXPECT_LE(reconnectedAfterMs, 6000);
    EXPECT_EQ(relay.connectionCount(), 2);

    broker.publish(fullTopic(u"wake-screens"), "");
    EXPECT_TRUE(m_desktop.screensaver().waitForLog(QStringLiteral("SimulateUserActivity")));
    RecordProperty("reconnected_after_wake_ms", int(reconnectedAfterMs));
    std::printf("reconnected %lld ms after the wake signal\n", static_cast<long long>(reconnectedAfterMs));
}

// A live connection after a wake proves itself and stays.
TEST_F(ConnectionOwnership, aLiveConnectionStaysAfterWaking)
{
    MosquittoBroker broker;
    const auto config = configOf(broker.port());
    QCoro::waitFor(m_service.connect(config));
    const Platform::MqttClient *beforeSleep = m_service.client();

    ASSERT_TRUE(sendPrepareForSleep(true));
    ASSERT_TRUE(sendPrepareForSleep(false));
    idle(6s);

    EXPECT_EQ(m_service.client(), beforeSleep);
    EXPECT_EQ(m_service.status(), Status::connected(config));
    EXPECT_EQ(broker.countInLog(QStringLiteral("New client connected")), 1);
}

TEST_F(ConnectionOwnership, aFrozenBrokerHoldsUpTheDisconnectThreeSecondsAtMost)
{
    MosquittoBroker broker;
    MqttSubscriber subscriber(broker, fullTopic(availabilityTopicName));
    const auto config = configOf(broker.port());
    QCoro::waitFor(m_service.connect(config));
    ASSERT_TRUE(subscriber.waitForMessages(fullTopic(availabilityTopicName)));

    broker.freeze();
    QElapsedTimer disconnecting;
    disconnecting.start();
    QCoro::waitFor(m_service.disconnect());
    const qint64 elapsed = disconnecting.elapsed();
    broker.thaw();

    EXPECT_LE(elapsed, 3500);
    // Dropped all the same: nothing is connected, and nothing the user must fix.
    EXPECT_EQ(m_service.status(), Status::notConnected());
    EXPECT_EQ(m_service.client(), nullptr);
    EXPECT_TRUE(m_logs.contains(QStringLiteral("warning: Disconnected without an acknowledgement of \"OFF\" within 2 s")));
    EXPECT_TRUE(m_logs.contains(QStringLiteral("its will says \"OFF\"")));
    EXPECT_FALSE(m_logs.contains(QStringLiteral("error:")));
    // The unacknowledged "OFF" went out before the shut-down's DISCONNECT (or, had it not, no
    // DISCONNECT and the will): the broker, answering again, passes "OFF" on.
    ASSERT_TRUE(subscriber.waitForMessages(fullTopic(availabilityTopicName), 2));
    EXPECT_EQ(subscriber.messagesOn(fullTopic(availabilityTopicName)).last().payload, QByteArray("OFF"));
    RecordProperty("disconnect_from_frozen_broker_ms", int(elapsed));
}

// A connection that has said "ON" ends with "OFF": its own before DISCONNECT, or the broker's
// will when it goes without one.
TEST_F(ConnectionOwnership, aDisconnectDuringTheConnectSequenceLeavesOffBehind)
{
    FakeBroker broker;
    broker.setUnacknowledgedTopic(fullTopic(u"sleep-state"));
    QCoro::Task<> connecting = m_service.connect(configOf(broker.port()));
    ASSERT_TRUE(waitUntil([&] {
        const auto publishes = broker.publishes();
        return std::any_of(publishes.begin(), publishes.end(), [](const auto &publish) { return publish.topic == fullTopic(u"sleep-state"); });
    }));

    QCoro::waitFor(m_service.disconnect());
    QCoro::waitFor(std::move(connecting));

    EXPECT_EQ(m_service.status(), Status::notConnected());
    ASSERT_TRUE(waitUntil([&] { return broker.openConnectionCount() == 0; }));
    const QList<PacketType> types = broker.packetTypes();
    const bool sentDisconnect = types.contains(PacketType::disconnect);
    const bool sentOff = std::any_of(broker.publishes().begin(), broker.publishes().end(), [](const auto &publish) { return publish.payload == "OFF"; });
    EXPECT_TRUE(sentOff || !sentDisconnect) << "DISCONNECT without \"OFF\": the broker drops the will";
    ASSERT_FALSE(broker.connects().isEmpty());
    EXPECT_TRUE(broker.connects().first().hasWill());
}

// The client's creation ends on its own thread and is handed to this one; a disconnect or a
// newer connect may come in the same pass of the event loop, before the connect resumes.
TEST_F(ConnectionOwnership, aConnectEndedBeforeItResumesFromItsCreationEndsCleanly)
{
    struct Case {
        const char *name;
        bool newerConnect;
    };
    MosquittoBroker broker;
    const auto config = configOf(broker.port());
    for (const Case c : {Case{"a disconnect", false}, Case{"a newer connect", true}}) {
        SCOPED_TRACE(c.name);
        FakeBroker first;
        QCoro::Task<> connecting = m_service.connect(configOf(first.port()));
        // The creation's result is queued meanwhile; the call below comes after it, and before
        // the resumption that its delivery queues.
        QThread::msleep(500);
        std::optional<QCoro::Task<>> ending;
        QObject context;
        QMetaObject::invokeMethod(
            &context, [&] { ending = c.newerConnect ? m_service.connect(config) : m_service.disconnect(); }, Qt::QueuedConnection);

        EXPECT_TRUE(waitUntil([&] { return connecting.isReady() && ending && ending->isReady(); })) << "a call never ended";
        EXPECT_EQ(m_service.status(), c.newerConnect ? Status::connected(config) : Status::notConnected());
        EXPECT_EQ(first.connectionCount(), 0);
        QCoro::waitFor(m_service.disconnect());
    }
}

// The host is looked up before Paho gets its address: a name that is not found fails the
// connect at once, says so, and is tried again (the resolver may come back with the network).
TEST_F(ConnectionOwnership, aHostThatIsNotFoundFailsTheConnectAndIsTriedAgain)
{
    QCoro::waitFor(m_service.connect({QStringLiteral("missing.murvale.test"), 1883, {}, {}}));

    EXPECT_EQ(m_service.status(), Status::error(Error::generic));
    EXPECT_TRUE(m_logs.contains(QStringLiteral("error: Failed to connect: cannot look up the broker's host \"missing.murvale.test\"")))
        << m_logs.entries().join(u'\n').toStdString();
    EXPECT_TRUE(m_logs.contains(QStringLiteral("info: reconnecting in ")));
}

// A slow lookup that a Disconnect or a newer Connect abandons holds up neither: the newer
// connect gets through at once, and the abandoned lookup connects nothing when it ends.
TEST_F(ConnectionOwnership, anAbandonedSlowLookupHoldsUpNothing)
{
    MosquittoBroker broker;
    const auto config = configOf(broker.port());
    for (const bool disconnectFirst : {true, false}) {
        SCOPED_TRACE(disconnectFirst ? "disconnect, then connect" : "a newer connect");
        QCoro::Task<> looking = m_service.connect({QStringLiteral("slower.murvale.test"), broker.port(), {}, {}});
        idle(300ms);
        ASSERT_EQ(m_service.status(), Status::connecting());
        if (disconnectFirst) {
            QCoro::waitFor(m_service.disconnect());
            EXPECT_EQ(m_service.status(), Status::notConnected());
        }
        QElapsedTimer connecting;
        connecting.start();
        QCoro::waitFor(m_service.connect(config));
        // Well within the lookup's 6 s: the new client waits behind nothing.
        EXPECT_LT(connecting.elapsed(), 3000);
        EXPECT_EQ(m_service.status(), Status::connected(config));
        EXPECT_TRUE(waitUntil([&] { return looking.isReady(); }));
        QCoro::waitFor(m_service.disconnect());
    }
    idle(6500ms);
    EXPECT_EQ(broker.countInLog(QStringLiteral("New client connected")), 2);
}

} // namespace
