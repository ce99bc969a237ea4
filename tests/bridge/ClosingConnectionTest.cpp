// A connection that is disconnecting says "OFF" and nothing after it: no answer to Home
// Assistant's status, no wake check, no state. One disconnect at a time, each ending within
// its own bounds, and never in an error the user must fix.
#include "Command.h"
#include "DBusSandbox.h"
#include "DesktopMocks.h"
#include "FakeBroker.h"
#include "HomeAssistantDiscovery.h"
#include "LogCapture.h"
#include "MachineIdentity.h"
#include "MosquittoBroker.h"
#include "MQTTService.h"
#include "QtPrinting.h"
#include "ServicePrinting.h"
#include "TcpRelay.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

using namespace TestSupport;
using namespace std::chrono_literals;

namespace {

using Status = MQTTService::Status;
using PacketType = FakeBroker::PacketType;

MQTTService::Config configOf(quint16 port)
{
    return {QStringLiteral("127.0.0.1"), port, {}, {}};
}

void idle(std::chrono::milliseconds duration)
{
    waitUntil([] { return false; }, int(duration.count()));
}

QString stateTopic()
{
    return fullTopic(availabilityTopicName);
}

// The PUBLISH packets the broker received before the first DISCONNECT (one connection).
QList<FakeBroker::PublishPacket> publishesBeforeDisconnect(const FakeBroker &broker)
{
    int count = 0;
    for (const FakeBroker::Packet &packet : broker.packets()) {
        if (packet.type == PacketType::disconnect) {
            break;
        }
        count += packet.type == PacketType::publish ? 1 : 0;
    }
    return broker.publishes().mid(0, count);
}

QStringList describe(const QList<FakeBroker::PublishPacket> &publishes)
{
    QStringList words;
    for (const auto &publish : publishes) {
        words.append(publish.topic.section(u'/', -1) + u' ' + QString::fromUtf8(publish.payload.left(8)));
    }
    return words;
}

class ClosingConnection : public ::testing::Test
{
protected:
    DesktopServices m_desktop;
    LogCapture m_logs{"MQTTService"};
    MQTTService m_service{MQTTService::Config()};
};

struct DuringTheFarewell {
    const char *name;
    std::function<void(MQTTService &, FakeBroker &, std::vector<QCoro::Task<>> &)> inject;
};

// The broker holds back the acknowledgement of every PUBLISH on the state topic, so the "OFF"
// waits its full 2 s; meanwhile something asks the connection to say more.
TEST_F(ClosingConnection, saysNothingAfterOff)
{
    const DuringTheFarewell cases[] = {
        {"Home Assistant's status",
         [](MQTTService &, FakeBroker &broker, std::vector<QCoro::Task<>> &) { broker.sendPublish(fullTopic(Command::TopicName::homeAssistantStatus).toUtf8(), "online"); }},
        {"a wake", [](MQTTService &, FakeBroker &, std::vector<QCoro::Task<>> &) { ASSERT_TRUE(sendPrepareForSleep(false)); }},
        {"the sleep state",
         [](MQTTService &service, FakeBroker &, std::vector<QCoro::Task<>> &tasks) { tasks.push_back(service.publishSystemSleepState(QStringLiteral("sleep"))); }},
        {"a second disconnect", [](MQTTService &service, FakeBroker &, std::vector<QCoro::Task<>> &tasks) { tasks.push_back(service.disconnect()); }},
    };
    for (const DuringTheFarewell &c : cases) {
        SCOPED_TRACE(c.name);
        FakeBroker broker;
        QCoro::waitFor(m_service.connect(configOf(broker.port())));
        ASSERT_EQ(m_service.status().kind(), Status::Case::connected);
        ASSERT_TRUE(sendPrepareForSleep(true));
        broker.setUnacknowledgedTopic(stateTopic());
        m_logs.clear();

        QElapsedTimer sinceDisconnect;
        sinceDisconnect.start();
        std::vector<QCoro::Task<>> tasks;
        tasks.push_back(m_service.disconnect());
        ASSERT_TRUE(waitUntil([&] { return !broker.publishes().isEmpty() && broker.publishes().last().payload == "OFF"; }));
        c.inject(m_service, broker, tasks);
        ASSERT_TRUE(waitUntil([&] { return std::all_of(tasks.begin(), tasks.end(), [](const auto &task) { return task.isReady(); }); }, 10000))
            << "a call never returned";
        const qint64 elapsed = sinceDisconnect.elapsed();

        ASSERT_TRUE(broker.waitForPackets(PacketType::disconnect));
        const QList<FakeBroker::PublishPacket> sent = publishesBeforeDisconnect(broker);
        ASSERT_FALSE(sent.isEmpty());
        EXPECT_EQ(sent.last().topic, stateTopic()) << describe(sent).join(QStringLiteral(" | ")).toStdString();
        EXPECT_EQ(sent.last().payload, "OFF") << describe(sent).join(QStringLiteral(" | ")).toStdString();
        EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](const auto &publish) { return publish.payload == "OFF"; }), 1)
            << describe(sent).join(QStringLiteral(" | ")).toStdString();
        // Its own bounds (2 s, then 1 s), not the wake check's 5 s; a generous margin.
        EXPECT_LT(elapsed, 4500);
        EXPECT_EQ(m_service.status(), Status::notConnected());
        EXPECT_EQ(m_service.client(), nullptr);
        EXPECT_FALSE(m_logs.contains(QStringLiteral("error:"))) << m_logs.entries().join(u'\n').toStdString();
    }
}

// Both "OFF"s of two disconnects acknowledged together used to resume only the second.
TEST_F(ClosingConnection, twoDisconnectsBothReturnAfterOneOff)
{
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE(run);
        FakeBroker broker;
        QCoro::waitFor(m_service.connect(configOf(broker.port())));
        const qsizetype before = broker.publishes().size();

        QCoro::Task<> first = m_service.disconnect();
        QCoro::Task<> second = m_service.disconnect();
        ASSERT_TRUE(waitUntil([&] { return first.isReady() && second.isReady(); }, 10000)) << "a disconnect never returned";

        EXPECT_EQ(m_service.status(), Status::notConnected());
        QList<FakeBroker::PublishPacket> after = broker.publishes().mid(before);
        after.removeIf([](const auto &publish) { return publish.topic != stateTopic(); });
        EXPECT_EQ(describe(after), QStringList{QStringLiteral("state OFF")});
        EXPECT_TRUE(broker.waitForPackets(PacketType::disconnect));
    }
}

// A disconnect given up at its bound leaves nothing behind: no client, no reason that a later
// wake would report, no retry.
TEST_F(ClosingConnection, aGivenUpDisconnectLeavesNothingForALaterWake)
{
    MosquittoBroker broker;
    QCoro::waitFor(m_service.connect(configOf(broker.port())));
    broker.freeze();
    QCoro::waitFor(m_service.disconnect());
    broker.thaw();
    EXPECT_EQ(m_service.status(), Status::notConnected());
    EXPECT_EQ(m_service.client(), nullptr);

    ASSERT_TRUE(sendPrepareForSleep(true));
    ASSERT_TRUE(sendPrepareForSleep(false));
    idle(1s);
    EXPECT_FALSE(m_logs.contains(QStringLiteral("Connection lost"))) << m_logs.entries().join(u'\n').toStdString();
    EXPECT_EQ(m_service.status(), Status::notConnected());
    EXPECT_EQ(broker.countInLog(QStringLiteral("New client connected")), 1);
}

// Home Assistant's "online" reaches the program just before a quit, over an uplink slow enough
// that the answer's discovery is still unacknowledged when the disconnect begins.
TEST_F(ClosingConnection, aSlowUplinkCarriesNoOnAfterOff)
{
    MosquittoBroker broker;
    TcpRelay relay(broker.port());
    QCoro::waitFor(m_service.connect(configOf(relay.port())));
    ASSERT_EQ(m_service.status().kind(), Status::Case::connected);
    MqttSubscriber subscriber(broker, stateTopic());
    relay.setUplinkDelay(300ms);

    broker.publish(fullTopic(Command::TopicName::homeAssistantStatus), "online");
    ASSERT_TRUE(waitUntil([&] { return m_logs.count(QStringLiteral("publish homeassistant/device/")) == 2; })) << "no answer began";
    QCoro::waitFor(m_service.disconnect());

    ASSERT_TRUE(subscriber.waitForMessages(stateTopic()));
    idle(1500ms);
    const QList<MqttSubscriber::Message> messages = subscriber.messagesOn(stateTopic());
    QStringList payloads;
    for (const auto &message : messages) {
        payloads.append(QString::fromUtf8(message.payload));
    }
    EXPECT_EQ(payloads, QStringList{QStringLiteral("OFF")});
    EXPECT_EQ(m_service.status(), Status::notConnected());
}

// A quit the moment the connect sequence has said "ON" (its "awake" still unacknowledged, as a
// logout right after login): the quit waits for "OFF", and the service then goes as the
// program ends. Also a connection that a newer connect has just replaced says "OFF" first.
TEST_F(ClosingConnection, aQuitDuringTheConnectSequenceLeavesOffBeforeDisconnect)
{
    struct Case {
        const char *name;
        bool replacesAConnection;
    };
    for (const Case c : {Case{"connect sequence under way", false}, Case{"it replaced a connection", true}}) {
        SCOPED_TRACE(c.name);
        for (int run = 0; run < 20; ++run) {
            SCOPED_TRACE(run);
            FakeBroker replaced;
            FakeBroker broker;
            broker.setUnacknowledgedTopic(fullTopic(u"sleep-state"));
            auto service = std::make_unique<MQTTService>(MQTTService::Config());
            if (c.replacesAConnection) {
                QCoro::waitFor(service->connect(configOf(replaced.port())));
                ASSERT_EQ(service->status().kind(), Status::Case::connected);
            }
            QCoro::Task<> connecting = service->connect(configOf(broker.port()));
            ASSERT_TRUE(waitUntil([&] {
                const auto publishes = broker.publishes();
                return std::any_of(publishes.begin(), publishes.end(), [](const auto &publish) { return publish.topic == fullTopic(u"sleep-state"); });
            }));

            QCoro::waitFor(service->disconnect());
            service.reset();

            for (FakeBroker *each : c.replacesAConnection ? QList<FakeBroker *>{&broker, &replaced} : QList<FakeBroker *>{&broker}) {
                ASSERT_TRUE(each->waitForPackets(PacketType::disconnect)) << "no DISCONNECT";
                const QList<FakeBroker::PublishPacket> sent = publishesBeforeDisconnect(*each);
                ASSERT_FALSE(sent.isEmpty());
                EXPECT_EQ(sent.last().topic, stateTopic()) << describe(sent).join(QStringLiteral(" | ")).toStdString();
                EXPECT_EQ(sent.last().payload, "OFF") << describe(sent).join(QStringLiteral(" | ")).toStdString();
            }
            EXPECT_TRUE(waitUntil([&] { return connecting.isReady(); })) << "the connect never ended";
            EXPECT_FALSE(m_logs.contains(QStringLiteral("error:"))) << m_logs.entries().join(u'\n').toStdString();
            m_logs.clear();
        }
    }
}

// A service that goes without a disconnect (the program ending otherwise) leaves "OFF" behind
// all the same, also for a farewell it had begun.
TEST_F(ClosingConnection, aServiceThatGoesFinishesEveryFarewell)
{
    struct Case {
        const char *name;
        bool disconnectBegun;
    };
    for (const Case c : {Case{"connected", false}, Case{"disconnect under way", true}}) {
        SCOPED_TRACE(c.name);
        FakeBroker broker;
        auto service = std::make_unique<MQTTService>(MQTTService::Config());
        QCoro::waitFor(service->connect(configOf(broker.port())));
        ASSERT_EQ(service->status().kind(), Status::Case::connected);
        QCoro::Task<> disconnecting;
        if (c.disconnectBegun) {
            disconnecting = service->disconnect();
        }
        service.reset();

        ASSERT_TRUE(broker.waitForPackets(PacketType::disconnect)) << "no DISCONNECT";
        const QList<FakeBroker::PublishPacket> sent = publishesBeforeDisconnect(broker);
        ASSERT_FALSE(sent.isEmpty());
        EXPECT_EQ(sent.last().payload, "OFF") << describe(sent).join(QStringLiteral(" | ")).toStdString();
        if (c.disconnectBegun) {
            EXPECT_TRUE(waitUntil([&] { return disconnecting.isReady(); })) << "the disconnect never ended";
        }
    }
}

} // namespace
