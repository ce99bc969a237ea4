/*
 * Checks that the program holds a logind sleep delay lock only while connected to a broker, and
 * sends "sleep" before letting the lock go when PrepareForSleep(true) arrives. It also checks that
 * it sends "awake" and takes the lock again on wake. A logind mock on the system bus records
 * Inhibit calls, and delayLocks reads the live lock list from it. Sent states are counted from the
 * broker's log, a subscriber or the fake broker's records. Each test stores settings, then builds
 * an AppDelegate with a SystemSleepObserver on it before launching.
 */
#include "SystemSleepObserver.h"

#include "AppDelegate.h"
#include "DesktopMocks.h"
#include "FakeBroker.h"
#include "MockControl.h"
#include "MosquittoBroker.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QSettings>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>

using Config = MQTTService::Config;
using TestSupport::DBusMock;
using TestSupport::emitPrepareForSleep;
using TestSupport::waitUntil;

namespace {

const QString login1 = QStringLiteral("org.freedesktop.login1");

// The delay locks on sleep that logind holds for this program.
int delayLocks()
{
    const QDBusMessage reply = QDBusConnection::systemBus().call(QDBusMessage::createMethodCall(
        login1, QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("ListInhibitors")));
    int count = 0;
    // ListInhibitors answers one array of (what, who, why, mode, uid, pid) structures, so the
    // fields must be streamed in exactly this order.
    const QDBusArgument list = reply.arguments().value(0).value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        QString what, who, why, mode;
        uint uid = 0, pid = 0;
        list.beginStructure();
        list >> what >> who >> why >> mode >> uid >> pid;
        list.endStructure();
        // Only sleep locks of delay mode under the program's name count; other holders on the bus
        // are ignored.
        if (what == QLatin1String("sleep") && mode == QLatin1String("delay") && who == QLatin1String("org.murvale.Murvale")) {
            ++count;
        }
    }
    list.endArray();
    return count;
}

// The sleep states the broker has received from the program.
int receivedSleepStates(TestSupport::MosquittoBroker &broker)
{
    // Matches the broker's log line for each publish from a client whose id starts with the
    // program's name to a sleep-state topic; the payload is not matched, so "awake" and "sleep"
    // both count.
    static const QRegularExpression received(QStringLiteral(R"re(Received PUBLISH from org\.murvale\.Murvale\S* \([^']*'murvale/[^']*/sleep-state')re"));
    int count = 0;
    for (auto match = received.globalMatch(broker.log()); match.hasNext(); match.next()) {
        ++count;
    }
    return count;
}

class SystemSleepObserverTest : public testing::Test
{
protected:
    // Each test gets a fresh logind mock, made before the body runs so delayLocks and the observer
    // talk to it.
    std::unique_ptr<DBusMock> m_logind = DBusMock::fromTemplate(QStringLiteral("logind"), login1, DBusMock::Bus::system);
};

// With a password of their own the settings need no keyring.
void storeSettings(const Config &config)
{
    QSettings().setValue(QStringLiteral("mqttConfig"), config.toJson());
}

} // namespace

TEST_F(SystemSleepObserverTest, holdsSleepUntilTheBrokerHasSleepAndAgainAfterTheWake)
{
    TestSupport::MosquittoBroker broker;
    TestSupport::MqttSubscriber subscriber(broker, QStringLiteral("murvale/+/sleep-state"));
    storeSettings(Config{QStringLiteral("127.0.0.1"), broker.port(), QStringLiteral("u"), QStringLiteral("pw")});
    AppDelegate delegate;
    SystemSleepObserver observer(&delegate);
    EXPECT_EQ(delayLocks(), 0) << "no lock while not connected";

    delegate.applicationDidFinishLaunching();
    ASSERT_TRUE(waitUntil([&] { return delegate.mqttService()->client() != nullptr && delayLocks() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return subscriber.messages().size() == 1; })); // "awake" of the connect
    // One logged publish, the connect's "awake", gives the baseline the count of 2 after sleep is
    // compared against.
    ASSERT_EQ(receivedSleepStates(broker), 1);
    EXPECT_TRUE(m_logind->log().contains(QStringLiteral(" Inhibit \"sleep\" \"org.murvale.Murvale\"")));

    emitPrepareForSleep(true);
    // The lock goes only once the broker has taken "sleep".
    ASSERT_TRUE(waitUntil([&] { return delayLocks() == 0; }, 10000));
    EXPECT_EQ(receivedSleepStates(broker), 2) << "read after the lock went: \"sleep\" was there before";
    ASSERT_TRUE(waitUntil([&] { return subscriber.messages().size() == 2; }));
    EXPECT_EQ(subscriber.messages().at(1).payload, "sleep");

    emitPrepareForSleep(false);
    // Waking must both publish "awake" and retake the lock; one predicate waits for both.
    ASSERT_TRUE(waitUntil([&] { return subscriber.messages().size() == 3 && delayLocks() == 1; }));
    EXPECT_EQ(subscriber.messages().at(2).payload, "awake");

    delegate.applicationShouldTerminate();
    ASSERT_TRUE(waitUntil([&] { return delayLocks() == 0; })) << "no lock once disconnected";
}

TEST_F(SystemSleepObserverTest, sleepWaitsTwoSecondsAtMostForTheBroker)
{
    TestSupport::FakeBroker broker;
    storeSettings(Config{QStringLiteral("127.0.0.1"), broker.port(), QStringLiteral("u"), QStringLiteral("pw")});
    AppDelegate delegate;
    SystemSleepObserver observer(&delegate);
    delegate.applicationDidFinishLaunching();
    ASSERT_TRUE(waitUntil([&] { return delegate.mqttService()->client() != nullptr && delayLocks() == 1; }));
    // The connection's own publishing is over once the appearance, which comes last, is out.
    ASSERT_TRUE(waitUntil([&] {
        const auto publishes = broker.publishes();
        return std::any_of(publishes.begin(), publishes.end(), [](const auto &publish) { return publish.topic.endsWith(QStringLiteral("/system-appearance")); });
    }));

    // From here the fake broker never acknowledges, so the "sleep" publish stays pending and only
    // the observer's time bound can release the lock.
    broker.setAcknowledging(false);
    // Publishes are counted first so that only those sent after the sleep signal are searched.
    const int publishesBefore = broker.publishes().size();
    QElapsedTimer held;
    held.start();
    emitPrepareForSleep(true);
    ASSERT_TRUE(waitUntil([&] { return delayLocks() == 0; }, 10000));
    // The connect's own states (appearance, light) may still go out around it, before or after.
    const auto sentSince = broker.publishes().mid(publishesBefore);
    EXPECT_TRUE(std::any_of(sentSince.cbegin(), sentSince.cend(), [](const auto &publish) {
        return publish.topic.endsWith(QLatin1String("/sleep-state")) && publish.payload == "sleep";
    })) << "sent, never acknowledged";
    // 1500 ms leaves a margin below the two seconds named in the test while still proving the lock
    // was not dropped at once.
    EXPECT_GE(held.elapsed(), 1500) << "the lock was kept while the acknowledgement could still come";

    // The unacknowledged publish ends with the connection, while the service still exists.
    broker.closeConnection();
    ASSERT_TRUE(waitUntil([&] { return delegate.mqttService()->status().kind() != MQTTService::Status::Case::connected; }));
    // A predicate that is never true makes this a 300 ms wait that keeps events running, so the
    // disconnect settles before the delegate and broker are destroyed.
    waitUntil([] { return false; }, 300);
}

TEST_F(SystemSleepObserverTest, withoutAConnectionSleepIsNeitherHeldNorAnnounced)
{
    TestSupport::FakeBroker broker;
    // CONNACK return code 5 refuses the login, leaving the service in its error status.
    broker.setConnackReturnCode(5);
    storeSettings(Config{QStringLiteral("127.0.0.1"), broker.port(), QStringLiteral("u"), QStringLiteral("pw")});
    AppDelegate delegate;
    SystemSleepObserver observer(&delegate);
    delegate.applicationDidFinishLaunching();
    ASSERT_TRUE(waitUntil([&] { return delegate.mqttService()->status().kind() == MQTTService::Status::Case::error; }));
    emitPrepareForSleep(true);
    emitPrepareForSleep(false);
    // An idle wait giving any lock request or publish time to appear before the checks below.
    waitUntil([] { return false; }, 500);
    EXPECT_EQ(delayLocks(), 0);
    EXPECT_FALSE(m_logind->log().contains(QStringLiteral(" Inhibit "))) << "never asked for a lock";
    // Not even the connect's own states reach the broker once the login is refused.
    EXPECT_EQ(broker.publishes().size(), 0);
}
