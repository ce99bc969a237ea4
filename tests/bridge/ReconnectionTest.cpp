#include "ApplicationId.h"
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
#include "Reconnection.h"
#include "SleepMonitor.h"

#include <QCoro/QCoroTask>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <numeric>
#include <optional>

using namespace TestSupport;
using namespace std::chrono_literals;

namespace {

using Status = MQTTService::Status;
using Error = MQTTService::Error;

const QString login1 = QStringLiteral("org.freedesktop.login1");

QString clientId()
{
    return clientIdentifier();
}

MQTTService::Config configOf(quint16 port)
{
    return {QStringLiteral("127.0.0.1"), port, {}, {}};
}

// Runs the event loop for a while: for what must not happen within that time.
void idle(std::chrono::milliseconds duration)
{
    waitUntil([] { return false; }, int(duration.count()));
}

// Every attempt begins with this entry, and every wait before one is logged as it starts.
int attemptsIn(const LogCapture &logs)
{
    return int(logs.entries().count(QStringLiteral("info: reconnecting")));
}

QList<double> waitsIn(const LogCapture &logs)
{
    static const QRegularExpression pattern(QStringLiteral("^info: reconnecting in (\\d+\\.\\d) s$"));
    QList<double> waits;
    for (const QString &entry : logs.entries()) {
        if (const auto match = pattern.match(entry); match.hasMatch()) {
            waits += match.captured(1).toDouble();
        }
    }
    return waits;
}

// The connections the broker accepted from the service's client id.
int acceptedConnections(MosquittoBroker &broker)
{
    return broker.countInLog(QStringLiteral(" as ") + clientId() + QStringLiteral(" ("));
}

QList<QByteArray> payloadsOn(MqttSubscriber &subscriber, const QString &topic)
{
    QList<QByteArray> payloads;
    for (const auto &message : subscriber.messagesOn(topic)) {
        payloads += message.payload;
    }
    return payloads;
}

// The MqttClient objects that the service has handed out and that still exist: a client kept
// alive by a listener, a publishing task or a connection that outlived its connection shows here.
class LiveClients : public QObject
{
public:
    explicit LiveClients(MQTTService &service)
    {
        const auto note = [this, &service] {
            Platform::MqttClient *client = service.client();
            if (client && !m_live.contains(client)) {
                m_live.insert(client);
                QObject::connect(client, &QObject::destroyed, this, [this, client] { m_live.remove(client); });
            }
        };
        note();
        QObject::connect(&service, &MQTTService::clientChanged, this, note);
    }

    int count() const { return int(m_live.size()); }

private:
    QSet<QObject *> m_live;
};

struct ProcessFigures {
    qint64 rssKiB = 0;
    int threads = 0;

    static ProcessFigures now()
    {
        ProcessFigures figures;
        QFile status(QStringLiteral("/proc/self/status"));
        if (status.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : status.readAll().split('\n')) {
                const QList<QByteArray> fields = line.simplified().split(' ');
                if (fields.size() >= 2 && fields[0] == "VmRSS:") {
                    figures.rssKiB = fields[1].toLongLong();
                } else if (fields.size() >= 2 && fields[0] == "Threads:") {
                    figures.threads = fields[1].toInt();
                }
            }
        }
        return figures;
    }
};

// One service's losses (its status turning to the generic error) and the time from each to the
// next attempt (its status turning to connecting).
class LossRecorder : public QObject
{
public:
    explicit LossRecorder(MQTTService &service)
    {
        m_clock.start();
        QObject::connect(&service, &MQTTService::statusChanged, this, [this, &service] {
            if (service.status() == Status::error(Error::generic)) {
                ++losses;
                m_lostAt = m_clock.elapsed();
            } else if (service.status() == Status::connecting() && m_lostAt) {
                waitsMs += m_clock.elapsed() - *m_lostAt;
                m_lostAt.reset();
            }
        });
    }

    int losses = 0;
    QList<qint64> waitsMs;

private:
    QElapsedTimer m_clock;
    std::optional<qint64> m_lostAt;
};

const QString sharedIdentifier = QStringLiteral("another client may be using the same identifier");

// logind's mock on the stand-in system bus (for PrepareForSleep and the sleep command), the
// service's log, and a service that each test connects where it needs.
class Reconnecting : public ::testing::Test
{
protected:
    void TearDown() override { QCoro::waitFor(m_service.disconnect()); }

    void connectTo(const MQTTService::Config &config)
    {
        QCoro::waitFor(m_service.connect(config));
        ASSERT_EQ(m_service.status(), Status::connected(config));
    }

    // Generous: the longest single wait of the backoff fits, and a slow machine too.
    bool waitForStatus(const Status &status, int timeoutMs = 90000)
    {
        return waitUntil([&] { return m_service.status() == status; }, timeoutMs);
    }

    // The status turns connected before the connect sequence has ended; the client comes last.
    bool waitForConnection(const MQTTService::Config &config)
    {
        return waitUntil([&] { return m_service.status() == Status::connected(config) && m_service.client() != nullptr; }, 90000);
    }

    // Lets a PrepareForSleep reach every receiver in this process, the service's among them.
    void sendPrepareForSleep(bool sleeping)
    {
        ASSERT_TRUE(TestSupport::sendPrepareForSleep(sleeping));
        idle(100ms);
    }

    // Lives until the service has disconnected from it in TearDown: a disconnect that cannot
    // reach the broker leaves its client to the connection-lost notice, which a service gone by
    // then never sees.
    MosquittoBroker &startBroker(const MosquittoBroker::Options &options = {})
    {
        return *m_brokers.emplace_back(std::make_unique<MosquittoBroker>(options));
    }

    std::unique_ptr<DBusMock> m_logind = DBusMock::fromTemplate(QStringLiteral("logind"), login1, DBusMock::Bus::system);
    LogCapture m_logs{"MQTTService"};
    std::vector<std::unique_ptr<MosquittoBroker>> m_brokers;
    // Every loss starts the waits from the shortest, as after a connection that lasted: the broker
    // restarts here come faster than any real one (the shorter ones are the everyday use tests').
    MQTTService m_service{MQTTService::Config(), {.stableConnection = std::chrono::milliseconds(0)}};
};

TEST(ReconnectionWaits, doubleFromOneSecondToAMinuteSpreadByTheFactorNeverAboveAMinute)
{
    const std::pair<int, std::chrono::milliseconds> rows[] = {
        {0, 1s}, {1, 2s}, {2, 4s}, {3, 8s}, {4, 16s}, {5, 32s}, {6, 60s}, {7, 60s}, {100, 60s},
    };
    for (const auto &[attempt, nominal] : rows) {
        EXPECT_EQ(Reconnection::waitBefore(attempt, 1.0), nominal) << "attempt " << attempt;
        EXPECT_EQ(Reconnection::waitBefore(attempt, 0.8), nominal * 4 / 5) << "attempt " << attempt;
        EXPECT_EQ(Reconnection::waitBefore(attempt, 1.2), std::min<std::chrono::milliseconds>(nominal * 6 / 5, 60s)) << "attempt " << attempt;
    }
}

TEST_F(Reconnecting, comesBackByItselfWhenTheBrokerRestarts)
{
    MosquittoBroker &broker = startBroker({.credentials = std::nullopt, .keepSessions = true, .sysTopics = false});
    // Its session outlives the restart, so it also gets what the service sends before it is back.
    MqttSubscriber subscriber(broker, QStringLiteral("#"), MqttSubscriber::Session::kept);
    const auto config = configOf(broker.port());
    connectTo(config);
    ASSERT_TRUE(subscriber.waitForMessages(fullTopic(u"sleep-state")));
    ASSERT_TRUE(subscriber.waitUntilAcknowledged());
    QList<Status> statuses;
    const QObject recording;
    QObject::connect(&m_service, &MQTTService::statusChanged, &recording, [&] { statuses += m_service.status(); });

    broker.stop();
    ASSERT_TRUE(waitForStatus(Status::error(Error::generic)));
    EXPECT_TRUE(m_logs.contains(QStringLiteral("error: Connection lost: ")));
    EXPECT_EQ(m_service.client(), nullptr);
    EXPECT_EQ(m_service.ambientLightSensor(), nullptr);
    EXPECT_EQ(m_service.systemAppearanceObserver(), nullptr);

    broker.start();
    ASSERT_TRUE(waitForConnection(config));
    ASSERT_FALSE(statuses.isEmpty());
    EXPECT_EQ(statuses.first(), Status::error(Error::generic));
    for (const Status &status : statuses.mid(1, statuses.size() - 2)) {
        EXPECT_TRUE(status == Status::connecting() || status == Status::error(Error::generic)) << testing::PrintToString(status);
    }
    EXPECT_NE(m_service.client(), nullptr);
    EXPECT_NE(m_service.ambientLightSensor(), nullptr);
    EXPECT_NE(m_service.systemAppearanceObserver(), nullptr);

    EXPECT_TRUE(subscriber.waitForMessages(discoveryTopic(), 2));
    EXPECT_TRUE(subscriber.waitForMessages(fullTopic(u"sleep-state"), 2));
    // Between the two: the will, which the broker may send as it stops.
    const QList<QByteArray> availability = payloadsOn(subscriber, fullTopic(availabilityTopicName));
    ASSERT_GE(availability.size(), 2);
    EXPECT_EQ(availability.first(), QByteArray("ON"));
    EXPECT_EQ(availability.last(), QByteArray("ON"));
    EXPECT_EQ(availability.count("ON"), 2);
    EXPECT_EQ(payloadsOn(subscriber, fullTopic(u"sleep-state")), (QList<QByteArray>{"awake", "awake"}));

    // The listener of the new connection carries out commands, once each.
    ASSERT_TRUE(waitUntil([&] { return broker.countInLog(QStringLiteral("Sending SUBACK to ") + clientId()) == 2; }));
    broker.publish(fullTopic(u"sleep"), "");
    ASSERT_TRUE(m_logind->waitForLog(QStringLiteral("Suspend False")));
    broker.publish(QStringLiteral("homeassistant/status"), "online");
    ASSERT_TRUE(subscriber.waitForMessages(discoveryTopic(), 3));
    idle(300ms);
    EXPECT_EQ(m_logind->log().count(QStringLiteral("Suspend False")), 1);
    EXPECT_EQ(subscriber.messagesOn(discoveryTopic()).size(), 3);
    EXPECT_EQ(acceptedConnections(broker), 2);
}

TEST_F(Reconnecting, connectsAtTheFirstAttemptAfterALateBrokerStarts)
{
    MosquittoBroker &broker = startBroker();
    broker.stop();
    const auto config = configOf(broker.port());
    QCoro::waitFor(m_service.connect(config));
    EXPECT_EQ(m_service.status(), Status::error(Error::generic));
    EXPECT_TRUE(m_logs.contains(QStringLiteral("error: Failed to connect: ")));
    EXPECT_EQ(waitsIn(m_logs).size(), 1);

    idle(3s);
    broker.start();
    QElapsedTimer sinceStart;
    sinceStart.start();
    const int attemptsBefore = attemptsIn(m_logs);
    ASSERT_TRUE(waitForConnection(config));
    const qint64 elapsed = sinceStart.elapsed();

    // An attempt already under way when the broker came up may still fail; the next one connects.
    EXPECT_LE(attemptsIn(m_logs) - attemptsBefore, 1);
    const QList<double> waits = waitsIn(m_logs);
    EXPECT_EQ(waits.size(), attemptsIn(m_logs));
    for (qsizetype k = 0; k < waits.size(); ++k) {
        // Logged with one decimal.
        EXPECT_GE(waits[k], 0.8 * double(1 << k) - 0.05) << "wait " << k;
        EXPECT_LE(waits[k], 1.2 * double(1 << k) + 0.05) << "wait " << k;
    }
    EXPECT_EQ(acceptedConnections(broker), 1);
    QStringList waitTexts;
    for (double wait : waits) {
        waitTexts += QString::number(wait, 'f', 1);
    }
    RecordProperty("waits_s", waitTexts.join(u' ').toStdString());
    RecordProperty("connected_after_broker_start_ms", int(elapsed));
}

TEST_F(Reconnecting, triesRefusedCredentialsOnce)
{
    MosquittoBroker &broker = startBroker({.credentials = MosquittoBroker::Credentials{QStringLiteral("murvale"), QStringLiteral("right")}, .keepSessions = false, .sysTopics = false});
    QCoro::waitFor(m_service.connect({QStringLiteral("127.0.0.1"), broker.port(), QStringLiteral("murvale"), QStringLiteral("wrong")}));
    EXPECT_EQ(m_service.status(), Status::error(Error::notAuthorized));
    EXPECT_TRUE(waitsIn(m_logs).isEmpty());

    idle(2500ms); // longer than the longest first wait
    EXPECT_EQ(broker.countInLog(QStringLiteral("Sending CONNACK to ")), 1);
    EXPECT_EQ(attemptsIn(m_logs), 0);
    EXPECT_EQ(m_service.status(), Status::error(Error::notAuthorized));
}

TEST_F(Reconnecting, retriesARefusalOnlyWhenTheBrokerIsUnavailable)
{
    struct Row {
        std::optional<int> returnCode; // none: no broker, and the port is outside 1 to 65535
        qint64 port;
        Status status;
        bool retried;
    };
    const Row rows[] = {
        {1, 0, Status::error(Error::generic), false},
        {2, 0, Status::error(Error::generic), false},
        {4, 0, Status::error(Error::generic), false},
        {5, 0, Status::error(Error::notAuthorized), false},
        {std::nullopt, 0, Status::error(Error::generic), false},
        {std::nullopt, 65536, Status::error(Error::generic), false},
        // Last, so that its first wait is the only one logged when the table has been run.
        {3, 0, Status::error(Error::generic), true},
    };
    // A broker and a service for each row, all waiting together.
    struct Case {
        const Row &row;
        std::unique_ptr<FakeBroker> broker;
        std::unique_ptr<MQTTService> service;
    };
    std::vector<Case> cases;
    for (const Row &row : rows) {
        Case &c = cases.emplace_back(Case{row, nullptr, std::make_unique<MQTTService>(MQTTService::Config())});
        qint64 port = row.port;
        if (row.returnCode) {
            c.broker = std::make_unique<FakeBroker>();
            c.broker->setConnackReturnCode(row.returnCode);
            port = c.broker->port();
        }
        QCoro::waitFor(c.service->connect({QStringLiteral("127.0.0.1"), port, {}, {}}));
        EXPECT_EQ(c.service->status(), row.status) << "return code " << row.returnCode.value_or(-1) << ", port " << port;
    }
    // A retry is scheduled before connect() returns.
    EXPECT_EQ(waitsIn(m_logs).size(), 1);

    idle(2500ms); // longer than the longest first wait
    int attempts = 0;
    for (Case &c : cases) {
        if (c.broker) {
            const int connects = int(c.broker->connects().size());
            EXPECT_EQ(connects > 1, c.row.retried) << "return code " << *c.row.returnCode << ": " << connects << " CONNECT packets";
            attempts += connects;
        } else {
            ++attempts;
        }
    }
    // Only a pending retry makes a disconnect say "not connected"; an error that stands is kept.
    for (Case &c : cases) {
        QCoro::waitFor(c.service->disconnect());
        EXPECT_EQ(c.service->status(), c.row.retried ? Status::notConnected() : c.row.status) << "return code " << c.row.returnCode.value_or(-1);
    }
    // Every attempt has ended before its service goes.
    EXPECT_TRUE(waitUntil([&] { return m_logs.count(QStringLiteral("error: Failed to connect: ")) == attempts; }));
}

// What the user can do while something is pending: disconnect, or connect to `other`; and the
// status each leaves.
struct UserAction {
    const char *action;
    std::function<QCoro::Task<>(MQTTService &)> perform;
    Status status;
};

std::vector<UserAction> userActions(MosquittoBroker &other)
{
    return {
        {"disconnect", [](MQTTService &service) { return service.disconnect(); }, Status::notConnected()},
        {"connect", [&other](MQTTService &service) { return service.connect(configOf(other.port())); }, Status::connected(configOf(other.port()))},
    };
}

TEST_F(Reconnecting, aDisconnectOrAnotherConfigurationEndsThePendingRetry)
{
    MosquittoBroker &other = startBroker();
    for (const UserAction &row : userActions(other)) {
        MosquittoBroker &first = startBroker();
        connectTo(configOf(first.port()));
        first.stop();
        ASSERT_TRUE(waitForStatus(Status::error(Error::generic))) << row.action;
        ASSERT_EQ(waitsIn(m_logs).size(), 1) << row.action;
        const auto wait = std::chrono::milliseconds(qint64(waitsIn(m_logs).first() * 1000));

        QCoro::waitFor(row.perform(m_service));
        EXPECT_EQ(m_service.status(), row.status) << row.action;
        first.start();
        idle(wait + 1500ms);
        EXPECT_EQ(attemptsIn(m_logs), 0) << row.action;
        EXPECT_EQ(acceptedConnections(first), 1) << row.action;
        EXPECT_EQ(m_service.status(), row.status) << row.action;

        QCoro::waitFor(m_service.disconnect());
        m_logs.clear();
    }
    EXPECT_EQ(acceptedConnections(other), 1);
}

TEST_F(Reconnecting, aSupersededConnectEndsQuietly)
{
    MosquittoBroker &broker = startBroker();
    for (const UserAction &row : userActions(broker)) {
        FakeBroker silent;
        silent.setConnackReturnCode(std::nullopt);
        QCoro::Task<> superseded = m_service.connect(configOf(silent.port()));
        ASSERT_TRUE(silent.waitForPackets(FakeBroker::PacketType::connect)) << row.action;

        QCoro::waitFor(row.perform(m_service));
        EXPECT_EQ(m_service.status(), row.status) << row.action;
        // The superseded connect ends, and neither reports it (it is no fault) nor tries again.
        silent.closeConnection();
        QCoro::waitFor(std::move(superseded));
        EXPECT_FALSE(m_logs.contains(QStringLiteral("error: Failed to connect: "))) << row.action << '\n'
                                                                                     << m_logs.entries().join(u'\n').toStdString();
        EXPECT_EQ(m_service.status(), row.status) << row.action;
        EXPECT_TRUE(waitsIn(m_logs).isEmpty()) << row.action;

        QCoro::waitFor(m_service.disconnect());
        m_logs.clear();
    }
}

TEST_F(Reconnecting, triesNothingWhileAsleepAndAtOnceOnWaking)
{
    MosquittoBroker &broker = startBroker();
    const auto config = configOf(broker.port());
    connectTo(config);
    sendPrepareForSleep(true);

    broker.stop();
    ASSERT_TRUE(waitForStatus(Status::error(Error::generic)));
    EXPECT_TRUE(waitsIn(m_logs).isEmpty());
    broker.start();
    idle(2500ms); // longer than the longest first wait
    EXPECT_EQ(attemptsIn(m_logs), 0);
    EXPECT_EQ(acceptedConnections(broker), 1);

    sendPrepareForSleep(false);
    ASSERT_TRUE(waitForConnection(config));
    EXPECT_TRUE(m_logs.contains(QStringLiteral("info: woke from sleep: reconnecting at once")));
    EXPECT_EQ(acceptedConnections(broker), 2);
}

TEST_F(Reconnecting, wakingRetriesAtOnceRatherThanAtTheNextStep)
{
    MosquittoBroker &broker = startBroker();
    const auto config = configOf(broker.port());
    connectTo(config);
    broker.stop();
    // Four refused attempts: the fifth wait is about 16 s.
    ASSERT_TRUE(waitUntil([&] { return waitsIn(m_logs).size() == 5; }, 90000));
    const double wait = waitsIn(m_logs).last();
    ASSERT_GE(wait, 12.8);

    broker.start();
    QElapsedTimer sinceWake;
    sinceWake.start();
    emitPrepareForSleep(false);
    ASSERT_TRUE(waitForConnection(config));
    const qint64 elapsed = sinceWake.elapsed();
    EXPECT_TRUE(m_logs.contains(QStringLiteral("info: woke from sleep: reconnecting at once")));
    EXPECT_LT(double(elapsed), wait * 1000 / 2) << "the pending wait was " << wait << " s";
    RecordProperty("pending_wait_s", QString::number(wait, 'f', 1).toStdString());
    RecordProperty("connected_after_wake_ms", int(elapsed));
}

TEST_F(Reconnecting, anAttemptOnWakingIsNotDoubledByThePendingWait)
{
    auto broker = std::make_unique<FakeBroker>();
    broker->setConnackReturnCode(3);
    QCoro::waitFor(m_service.connect(configOf(broker->port())));
    ASSERT_EQ(waitsIn(m_logs).size(), 1);

    // The attempt on waking gets no answer, so it is still under way when the wait would end.
    broker->setConnackReturnCode(std::nullopt);
    sendPrepareForSleep(false);
    ASSERT_TRUE(broker->waitForPackets(FakeBroker::PacketType::connect, 2));
    idle(2500ms); // longer than the longest first wait
    EXPECT_EQ(broker->connects().size(), 2);
    EXPECT_EQ(attemptsIn(m_logs), 1);

    // Ends the attempt still waiting for an answer before the service goes: only the refusal
    // was a failure.
    QCoro::waitFor(m_service.disconnect());
    broker.reset();
    idle(300ms);
    EXPECT_EQ(m_logs.count(QStringLiteral("error: Failed to connect: ")), 1) << m_logs.entries().join(u'\n').toStdString();
}

// A broker restarted soon after the service came back to it is a short connection too, but no
// sign of a shared identifier: the waits start from the shortest, however long they had grown.
TEST_F(Reconnecting, aBrokerRestartSoonAfterConnectingIsTriedAgainAfterTheFirstWait)
{
    MosquittoBroker &broker = startBroker();
    broker.stop();
    MQTTService service(MQTTService::Config(), {.stableConnection = std::chrono::minutes(10)});
    const auto config = configOf(broker.port());
    QCoro::waitFor(service.connect(config));
    // Three refused attempts: the wait before the next would be about 8 s.
    ASSERT_TRUE(waitUntil([&] { return waitsIn(m_logs).size() == 3; }, 90000));
    broker.start();
    ASSERT_TRUE(waitUntil([&] { return service.status() == Status::connected(config) && service.client() != nullptr; }, 90000));
    const qsizetype waitsBefore = waitsIn(m_logs).size();

    LossRecorder losses(service);
    broker.stop();
    broker.start();
    ASSERT_TRUE(waitUntil([&] { return service.status() == Status::connected(config) && service.client() != nullptr; }, 90000));
    ASSERT_GT(waitsIn(m_logs).size(), waitsBefore);
    EXPECT_LE(waitsIn(m_logs).at(waitsBefore), 1.2 + 0.05);
    ASSERT_FALSE(losses.waitsMs.isEmpty());
    EXPECT_LT(losses.waitsMs.first(), 2500);
    EXPECT_FALSE(m_logs.contains(sharedIdentifier));
    RecordProperty("attempt_after_loss_ms", int(losses.waitsMs.first()));
    QCoro::waitFor(service.disconnect());
}

// Two services with one client identifier throw each other off at every connect. The first
// takeover each suffers counts as a restart; from the second in a row on, the waits grow and
// the log names the likely cause.
TEST_F(Reconnecting, takeoversInARowMakeTheWaitsGrow)
{
    MosquittoBroker &broker = startBroker();
    const auto config = configOf(broker.port());
    MQTTService first{MQTTService::Config()};
    MQTTService second{MQTTService::Config()};
    LossRecorder firstLosses(first);
    LossRecorder secondLosses(second);
    QCoro::waitFor(first.connect(config));
    QCoro::waitFor(second.connect(config));
    ASSERT_TRUE(waitUntil([&] { return firstLosses.waitsMs.size() >= 3 && secondLosses.waitsMs.size() >= 3; }, 90000));
    // Said at every loss but each service's first.
    EXPECT_EQ(m_logs.count(QStringLiteral("error: the broker closed the connection soon after it was made; ") + sharedIdentifier + QStringLiteral(" (")
                           + clientId() + u')'),
              firstLosses.losses + secondLosses.losses - 2);
    QCoro::waitFor(first.disconnect());
    QCoro::waitFor(second.disconnect());

    for (const LossRecorder *losses : {&firstLosses, &secondLosses}) {
        const QList<qint64> &waits = losses->waitsMs;
        // About 1, 2 and 4 s, each spread by up to a fifth; the timer may end 5 % early.
        EXPECT_LT(waits[0], 2500) << testing::PrintToString(waits);
        EXPECT_GE(waits[1], 1520) << testing::PrintToString(waits);
        EXPECT_GE(waits[2], 3040) << testing::PrintToString(waits);
    }
}

TEST_F(Reconnecting, staysWholeThroughAHundredBrokerRestarts)
{
    constexpr int restarts = 100;
    constexpr int sampledAt = 10;
    MosquittoBroker &broker = startBroker({.credentials = std::nullopt, .keepSessions = false, .sysTopics = true});
    const auto config = configOf(broker.port());
    connectTo(config);
    LiveClients liveClients(m_service);

    // Times to connected, from the lost connection and from the broker's return.
    QList<qint64> sinceLossMs;
    QList<qint64> sinceReturnMs;
    int refusedAttempts = 0;
    ProcessFigures sampled;
    const QDeadlineTimer deadline(std::chrono::minutes(10));
    for (int restart = 1; restart <= restarts; ++restart) {
        // Keeps the capture itself from growing through the loop.
        m_logs.clear();
        if (restart % 2 == 0) {
            broker.kill();
        } else {
            broker.stop();
        }
        ASSERT_TRUE(waitForStatus(Status::error(Error::generic))) << "restart " << restart;
        QElapsedTimer sinceLoss;
        sinceLoss.start();
        broker.start();
        QElapsedTimer sinceReturn;
        sinceReturn.start();
        ASSERT_TRUE(waitForConnection(config)) << "restart " << restart;
        sinceLossMs += sinceLoss.elapsed();
        sinceReturnMs += sinceReturn.elapsed();
        refusedAttempts += m_logs.count(QStringLiteral("error: Failed to connect: "));
        ASSERT_TRUE(waitUntil([&] { return liveClients.count() == 1; })) << "restart " << restart << ": " << liveClients.count() << " clients";
        if (restart == sampledAt) {
            sampled = ProcessFigures::now();
        }
        ASSERT_FALSE(deadline.hasExpired()) << "restart " << restart;
    }
    const ProcessFigures last = ProcessFigures::now();

    const auto mean = [](const QList<qint64> &values) { return double(std::accumulate(values.cbegin(), values.cend(), qint64(0))) / double(values.size()); };
    const auto max = [](const QList<qint64> &values) { return *std::max_element(values.cbegin(), values.cend()); };
    std::printf("broker restarts: %d (%d attempts refused while it was down); connected again after the loss in mean %.0f ms, max %lld ms; "
                "after the broker's return in mean %.0f ms, max %lld ms; VmRSS %lld KiB at restart %d, %lld KiB at restart %d; threads %d, %d\n",
                restarts, refusedAttempts, mean(sinceLossMs), static_cast<long long>(max(sinceLossMs)), mean(sinceReturnMs),
                static_cast<long long>(max(sinceReturnMs)), static_cast<long long>(sampled.rssKiB), sampledAt, static_cast<long long>(last.rssKiB), restarts,
                sampled.threads, last.threads);
    RecordProperty("restarts", restarts);
    RecordProperty("refused_attempts", refusedAttempts);
    RecordProperty("reconnect_after_loss_mean_ms", int(mean(sinceLossMs)));
    RecordProperty("reconnect_after_loss_max_ms", int(max(sinceLossMs)));
    RecordProperty("reconnect_after_return_mean_ms", int(mean(sinceReturnMs)));
    RecordProperty("reconnect_after_return_max_ms", int(max(sinceReturnMs)));
    RecordProperty("rss_kib_at_restart_10", int(sampled.rssKiB));
    RecordProperty("rss_kib_at_restart_100", int(last.rssKiB));
    RecordProperty("threads_at_restart_10", sampled.threads);
    RecordProperty("threads_at_restart_100", last.threads);

    // One connection per broker life, never two at once (they would share the client id).
    EXPECT_EQ(acceptedConnections(broker), restarts + 1);
    EXPECT_EQ(broker.countInLog(QStringLiteral("already connected")), 0);
    // The service and this subscriber are all the broker has.
    MqttSubscriber connectedCount(broker, QStringLiteral("$SYS/broker/clients/connected"));
    const auto lastCount = [&] {
        const auto messages = connectedCount.messagesOn(QStringLiteral("$SYS/broker/clients/connected"));
        return messages.isEmpty() ? QByteArray() : messages.last().payload;
    };
    EXPECT_TRUE(waitUntil([&] { return lastCount() == "2"; })) << lastCount().constData();
    idle(2500ms); // two more $SYS intervals
    EXPECT_EQ(lastCount(), QByteArray("2"));

    // Each command is carried out once: one listener, on the one connection.
    const QRegularExpression discoveryReceived(QRegularExpression::escape(QStringLiteral("Received PUBLISH from %1 (d0, q1, r0, m").arg(clientId()))
                                               + QStringLiteral("\\d+, '") + QRegularExpression::escape(discoveryTopic()) + u'\'');
    const auto discoveries = [&] { return int(broker.log().count(discoveryReceived)); };
    EXPECT_EQ(discoveries(), restarts + 1);
    broker.publish(fullTopic(u"sleep"), "");
    broker.publish(QStringLiteral("homeassistant/status"), "online");
    ASSERT_TRUE(m_logind->waitForLog(QStringLiteral("Suspend False")));
    ASSERT_TRUE(waitUntil([&] { return discoveries() == restarts + 2; }));
    idle(500ms);
    EXPECT_EQ(m_logind->log().count(QStringLiteral("Suspend False")), 1);
    EXPECT_EQ(discoveries(), restarts + 2);

    // Restarts 10 to 100 leave nothing behind. Every thread belongs to a part that lives once
    // (Qt, its D-Bus connection, Paho's threads while a client exists), so the count stays. The
    // resident size may move by a few pages that the heap keeps for reuse or touches late; a
    // connection's worth of state left at each restart (client, reader, observer, listener:
    // about 90 KiB each here) would add megabytes. A leaked listener alone holds its client,
    // which the live count above catches exactly.
    EXPECT_EQ(last.threads, sampled.threads);
#ifndef __SANITIZE_ADDRESS__
    // AddressSanitizer holds freed memory in quarantine and grows by it; there LeakSanitizer
    // checks at exit that nothing was lost instead.
    EXPECT_LE(last.rssKiB - sampled.rssKiB, 512);
#endif
}

} // namespace
