// Its own program: Qt loads the network information backend once per process, and NetworkManager
// must be there when it does.
#include "DBusSandbox.h"
#include "LogCapture.h"
#include "MockControl.h"
#include "MosquittoBroker.h"
#include "MQTTService.h"

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace TestSupport;

namespace {

void setNetworkState(uint state)
{
    callMock(QDBusConnection::systemBus(), QStringLiteral("org.freedesktop.NetworkManager"), QStringLiteral("/org/freedesktop/NetworkManager"),
             QStringLiteral("SetGlobalConnectionState"), {state});
}

constexpr uint disconnected = 20;
constexpr uint connectedGlobal = 70;

} // namespace

TEST(NetworkReturn, runsThePendingAttemptAtOnce)
{
    const auto networkManager = DBusMock::fromTemplate(QStringLiteral("networkmanager"), QStringLiteral("org.freedesktop.NetworkManager"), DBusMock::Bus::system);
    // Starting disconnected makes the later change to connected a return of the network, not the
    // state the service first sees.
    setNetworkState(disconnected);
    LogCapture logs{"MQTTService"};
    MosquittoBroker broker;
    // With the broker down, every attempt fails and the waits between attempts grow.
    broker.stop();
    const MQTTService::Config config{QStringLiteral("127.0.0.1"), broker.port(), {}, {}};
    MQTTService service(config);

    QCoro::waitFor(service.connect(config));
    // Failed attempts until the next wait is long.
    ASSERT_TRUE(waitUntil([&] { return logs.count(QStringLiteral("info: reconnecting in ")) >= 4; }, 60000));
    // The broker is up before the network returns, so the attempt made on the network's return can
    // connect.
    broker.start();
    // The clock starts as the network returns. Connecting within 3 s, well under the grown pending
    // wait, shows that the wait was cut short.
    QElapsedTimer sinceNetwork;
    sinceNetwork.start();
    setNetworkState(connectedGlobal);

    ASSERT_TRUE(waitUntil([&] { return service.status() == MQTTService::Status::connected(config); }, 60000));
    EXPECT_LT(sinceNetwork.elapsed(), 3000);
    EXPECT_TRUE(logs.contains(QStringLiteral("info: the network is back: reconnecting at once")));
    QCoro::waitFor(service.disconnect());
}
