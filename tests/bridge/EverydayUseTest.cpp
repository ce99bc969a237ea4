// What a user meets in the first week: commands left retained on the broker, a program that is
// killed, two computers with one name, the program started twice, a client of the broker caught
// in a loop.
#include "DBusSandbox.h"
#include "DesktopMocks.h"
#include "FileContent.h"
#include "HomeAssistantDiscovery.h"
#include "LogCapture.h"
#include "MachineIdentity.h"
#include "MosquittoBroker.h"
#include "MQTTService.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

using namespace TestSupport;
using namespace std::chrono_literals;

namespace {

using Status = MQTTService::Status;

MQTTService::Config configOf(quint16 port)
{
    return {QStringLiteral("127.0.0.1"), port, {}, {}};
}

void idle(std::chrono::milliseconds duration)
{
    waitUntil([] { return false; }, int(duration.count()));
}

int countOf(MqttSubscriber &subscriber, const QString &topic, const QByteArray &payload)
{
    int count = 0;
    for (const auto &message : subscriber.messagesOn(topic)) {
        count += message.payload == payload ? 1 : 0;
    }
    return count;
}

QString writeMachineId(const QTemporaryDir &dir, const QString &name, const QByteArray &machineId)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(machineId + '\n');
    return path;
}

// How many connects a service began.
class ConnectCounter
{
public:
    explicit ConnectCounter(MQTTService &service)
    {
        QObject::connect(&service, &MQTTService::statusChanged, &m_context, [this, &service] {
            count += service.status() == Status::connecting() ? 1 : 0;
        });
    }
    int count = 0;

private:
    QObject m_context;
};

// Two services on one broker, as on two computers or from two starts; they connect one after
// the other and disconnect at the end.
struct TwoServices {
    TwoServices(const MQTTService::Config &config, const QString &firstMachineId, const QString &secondMachineId)
        : first(config, {.machineIdPath = firstMachineId})
        , second(config, {.machineIdPath = secondMachineId})
    {
        QCoro::waitFor(first.connect(config));
        QCoro::waitFor(second.connect(config));
    }
    ~TwoServices()
    {
        QCoro::waitFor(first.disconnect());
        QCoro::waitFor(second.disconnect());
    }

    MQTTService first;
    MQTTService second;
    ConnectCounter firstConnects{first};
    ConnectCounter secondConnects{second};
};

// The service in a process of its own, watched from outside: how soon its main thread answers a
// ping, its memory, and what it logs.
class ServiceProcess
{
public:
    explicit ServiceProcess(quint16 port)
    {
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { readOutput(); });
        QObject::connect(&m_process, &QProcess::readyReadStandardError, [this] { readErrors(); });
        m_pinger.setInterval(20ms);
        QObject::connect(&m_pinger, &QTimer::timeout, [this] { ping(); });
        // Under AddressSanitizer freed memory is held back for a while; here it would count as
        // the program's.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (environment.contains(QStringLiteral("ASAN_OPTIONS"))) {
            environment.insert(QStringLiteral("ASAN_OPTIONS"), environment.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":quarantine_size_mb=0"));
        }
        m_process.setProcessEnvironment(environment);
        m_process.start(QStringLiteral(SERVICE_PROCESS), {QString::number(port)});
    }
    ~ServiceProcess()
    {
        m_process.kill();
        m_process.waitForFinished();
    }

    bool waitUntilConnected()
    {
        return waitUntil([&] { return m_connected; });
    }

    // From here on a ping every 20 ms, one at a time.
    void startPinging()
    {
        m_worstAnswer = 0ms;
        m_pinger.start();
    }
    // The longest the main thread took to answer a ping since startPinging().
    std::chrono::milliseconds stopPinging()
    {
        m_pinger.stop();
        if (m_outstanding) {
            m_worstAnswer = std::max(m_worstAnswer, std::chrono::milliseconds(m_sincePing.elapsed()));
        }
        return m_worstAnswer;
    }

    qint64 residentKiB() const { return processStatusField(QString::number(m_process.processId()), "VmRSS:"); }
    qint64 peakResidentKiB() const { return processStatusField(QString::number(m_process.processId()), "VmHWM:"); }
    qint64 loggedBytes() const { return m_loggedBytes; }

    // The total the service says it dropped on `topic`.
    qint64 droppedOn(const QString &topic) const
    {
        const QRegularExpression warning(QStringLiteral("dropped (\\d+) messages? on %1:").arg(QRegularExpression::escape(topic)));
        qint64 dropped = 0;
        for (auto match = warning.globalMatch(m_warnings); match.hasNext();) {
            dropped += match.next().captured(1).toLongLong();
        }
        return dropped;
    }

private:
    void ping()
    {
        if (m_outstanding) {
            return;
        }
        m_outstanding = true;
        m_sincePing.start();
        m_process.write("ping " + QByteArray::number(++m_pings) + '\n');
    }

    void readOutput()
    {
        while (m_process.canReadLine()) {
            const QByteArray line = m_process.readLine().trimmed();
            if (line == "connected") {
                m_connected = true;
            } else if (line == "pong " + QByteArray::number(m_pings) && m_outstanding) {
                m_outstanding = false;
                m_worstAnswer = std::max(m_worstAnswer, std::chrono::milliseconds(m_sincePing.elapsed()));
            }
        }
    }

    void readErrors()
    {
        const QByteArray text = m_process.readAllStandardError();
        m_loggedBytes += text.size();
        for (const QByteArray &line : text.split('\n')) {
            if (line.contains(" warning ")) {
                m_warnings += QString::fromUtf8(line) + u'\n';
            }
        }
    }

    QProcess m_process;
    QTimer m_pinger;
    QElapsedTimer m_sincePing;
    qint64 m_pings = 0;
    bool m_outstanding = false;
    bool m_connected = false;
    std::chrono::milliseconds m_worstAnswer{0};
    qint64 m_loggedBytes = 0;
    QString m_warnings;
};

class EverydayUse : public ::testing::Test
{
protected:
    DesktopServices m_desktop;
    LogCapture m_logs{"MQTTService"};
};

// A command left retained would run at every start, reconnection and wake; a command sent the
// moment the computer says "ON" must never be lost.
TEST_F(EverydayUse, retainedCommandsNeverRunAndLiveOnesAlwaysDo)
{
    MosquittoBroker broker({.credentials = std::nullopt, .keepSessions = true, .sysTopics = false});
    const QString stateTopic = fullTopic(availabilityTopicName);
    // Its session outlives the restarts, so it also gets what the service sends before it is back.
    MqttSubscriber subscriber(broker, stateTopic, MqttSubscriber::Session::kept);
    const QStringList retainedTopics{fullTopic(u"sleep"), fullTopic(u"lock"), fullTopic(u"wake-screens")};
    const auto leaveCommandsRetained = [&] {
        for (const QString &topic : retainedTopics) {
            // A retained message with an empty payload would clear the topic instead.
            broker.publish(topic, "now", 0, MosquittoBroker::Retain::yes);
        }
    };
    leaveCommandsRetained();
    const MQTTService::Config config = configOf(broker.port());

    int connects = 0;
    const auto sendACommandAtOn = [&] {
        ++connects;
        ASSERT_TRUE(waitUntil([&] { return countOf(subscriber, stateTopic, "ON") == connects; })) << "connect " << connects;
        broker.publish(fullTopic(u"wake-screens"), "");
        ASSERT_TRUE(m_desktop.screensaver().waitForLog(QStringLiteral("SimulateUserActivity"), connects)) << "connect " << connects;
    };

    // Each round: a start, a broker restart, a wake after the broker went away during the sleep.
    for (int round = 0; connects < 20; ++round) {
        SCOPED_TRACE(round);
        MQTTService service(config);
        QCoro::waitFor(service.connect(config));
        sendACommandAtOn();
        ASSERT_FALSE(HasFatalFailure());

        broker.stop();
        broker.start();
        leaveCommandsRetained();
        sendACommandAtOn();
        ASSERT_FALSE(HasFatalFailure());

        if (connects < 20) {
            ASSERT_TRUE(sendPrepareForSleep(true));
            broker.stop();
            ASSERT_TRUE(waitUntil([&] { return service.client() == nullptr; }));
            broker.start();
            leaveCommandsRetained();
            ASSERT_TRUE(sendPrepareForSleep(false));
            sendACommandAtOn();
            ASSERT_FALSE(HasFatalFailure());
        }
        QCoro::waitFor(service.disconnect());
    }

    idle(500ms);
    EXPECT_EQ(connects, 20);
    EXPECT_EQ(m_desktop.logind().log().count(QStringLiteral("Suspend")), 0);
    EXPECT_EQ(m_desktop.logind().log().count(QStringLiteral(" Lock")), 0);
    EXPECT_EQ(m_desktop.screensaver().log().count(QStringLiteral("SimulateUserActivity")), 20);
    for (const QString &topic : retainedTopics) {
        EXPECT_EQ(m_logs.count(QStringLiteral("info: not carrying out the retained command on ") + topic + u':'), 20) << topic.toStdString();
    }
}

TEST_F(EverydayUse, theBrokerSaysOffForAProgramThatIsKilled)
{
    MosquittoBroker broker;
    const QString stateTopic = fullTopic(availabilityTopicName);
    MqttSubscriber subscriber(broker, stateTopic);
    QProcess program;
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QStringLiteral(SERVICE_PROCESS), {QString::number(broker.port())});
    ASSERT_TRUE(waitUntil([&] { return program.readAllStandardOutput().contains("connected"); }));
    ASSERT_TRUE(subscriber.waitForMessages(stateTopic, 1));

    program.kill();
    ASSERT_TRUE(program.waitForFinished());

    ASSERT_TRUE(subscriber.waitForMessages(stateTopic, 2));
    const auto messages = subscriber.messagesOn(stateTopic);
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0].payload, QByteArray("ON"));
    EXPECT_EQ(messages[1].payload, QByteArray("OFF"));
    EXPECT_EQ(messages[1].qos, 1);
    EXPECT_FALSE(messages[1].retained);
}

// A client caught in a loop floods a topic the program listens on. The program keeps answering,
// its memory stays where it was, it carries out nothing that was not sent, says what it dropped,
// and answers Home Assistant's next start.
TEST_F(EverydayUse, aFloodIsBoundedAndTheNextOnlineIsAnswered)
{
    constexpr int sent = 20000;
    struct Row {
        const char *name;
        QString topic;
        QByteArray payload;
    };
    const Row rows[] = {
        {"status", QStringLiteral("homeassistant/status"), "online"},
        {"toggle", fullTopic(u"toggle-system-appearance"), "x"},
        {"lock", fullTopic(u"lock"), "x"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        MosquittoBroker broker;
        const QString stateTopic = fullTopic(availabilityTopicName);
        MqttSubscriber states(broker, stateTopic);
        MqttSubscriber discoveries(broker, discoveryTopic());
        const int locksBefore = m_desktop.logind().log().count(QStringLiteral(" Lock\n"));
        ServiceProcess service(broker.port());
        ASSERT_TRUE(service.waitUntilConnected());
        ASSERT_TRUE(states.waitForMessages(stateTopic, 1));
        idle(500ms);
        const qint64 before = service.residentKiB();
        const qint64 loggedBefore = service.loggedBytes();

        service.startPinging();
        ASSERT_TRUE(broker.flood(row.topic, row.payload, sent, 2s));
        idle(1s);
        const std::chrono::milliseconds stall = service.stopPinging();
        const qint64 after = service.residentKiB();

        const int announced = int(discoveries.messagesOn(discoveryTopic()).size());
        const int onlines = countOf(states, stateTopic, "ON");
        broker.publish(QStringLiteral("homeassistant/status"), "online");
        EXPECT_TRUE(discoveries.waitForMessages(discoveryTopic(), announced + 1));
        EXPECT_TRUE(waitUntil([&] { return countOf(states, stateTopic, "ON") > onlines; }));

        std::printf("flood of %d on %s: longest answer %lld ms, memory %lld -> %lld KiB (peak %lld), logged %lld bytes, dropped %lld\n", sent,
                    row.name, static_cast<long long>(stall.count()), static_cast<long long>(before), static_cast<long long>(after),
                    static_cast<long long>(service.peakResidentKiB()), static_cast<long long>(service.loggedBytes() - loggedBefore),
                    static_cast<long long>(service.droppedOn(row.topic)));
        // A bound that holds under the sanitizers and a loaded machine too; the figure itself
        // (about 10 ms in a plain build) is the flood benchmark's.
        EXPECT_LT(stall, 500ms);
        EXPECT_LT(after - before, 10 * 1024);
        EXPECT_LE(service.droppedOn(row.topic), sent);
        const auto locks = [&] { return m_desktop.logind().log().count(QStringLiteral(" Lock\n")) - locksBefore; };
        if (QByteArray(row.name) == "lock") {
            // Each lock kept ran once; the others are in the warnings.
            EXPECT_TRUE(waitUntil([&] { return locks() + service.droppedOn(row.topic) == sent; }))
                << locks() << " locks, " << service.droppedOn(row.topic) << " dropped";
        } else {
            EXPECT_EQ(locks(), 0);
        }
        EXPECT_EQ(m_desktop.logind().log().count(QStringLiteral("Suspend")), 0);
    }
}

TEST_F(EverydayUse, twoComputersWithOneNameStayConnected)
{
    MosquittoBroker broker;
    const QTemporaryDir dir;
    const QString firstId = writeMachineId(dir, QStringLiteral("first"), "3d1219c7c4c5404aaa1f6d2a48adfda4");
    const QString secondId = writeMachineId(dir, QStringLiteral("second"), "0123456789abcdef0123456789abcdef");
    ASSERT_NE(clientIdentifier(firstId), clientIdentifier(secondId));
    const MQTTService::Config config = configOf(broker.port());
    const TwoServices services(config, firstId, secondId);
    idle(20s);

    EXPECT_EQ(services.first.status(), Status::connected(config));
    EXPECT_EQ(services.second.status(), Status::connected(config));
    EXPECT_EQ(services.firstConnects.count, 1);
    EXPECT_EQ(services.secondConnects.count, 1);
    EXPECT_FALSE(m_logs.contains(QStringLiteral("Connection lost")));
    for (const QString &path : {firstId, secondId}) {
        EXPECT_EQ(broker.countInLog(QStringLiteral(" as ") + clientIdentifier(path) + QStringLiteral(" (")), 1);
    }
}

// One program started twice: each start of the other evicts it.
TEST_F(EverydayUse, oneIdentifierTwiceSettlesToAnAttemptAMinute)
{
    MosquittoBroker broker;
    const QTemporaryDir dir;
    const QString machineId = writeMachineId(dir, QStringLiteral("machine-id"), "3d1219c7c4c5404aaa1f6d2a48adfda4");
    const TwoServices services(configOf(broker.port()), machineId, machineId);
    idle(60s);

    const int first = services.firstConnects.count;
    const int second = services.secondConnects.count;
    EXPECT_LE(first, 8);
    EXPECT_LE(second, 8);
    EXPECT_GE(first + second, 3) << "the two never met";
    EXPECT_TRUE(m_logs.contains(QStringLiteral("error: the broker closed the connection soon after it was made; another client may be using the same identifier (")
                                + clientIdentifier(machineId) + u')'));
    RecordProperty("connects_in_60_s", QStringLiteral("%1 %2").arg(first).arg(second).toStdString());
    std::printf("connects in 60 s: %d and %d\n", first, second);
}

} // namespace
