// Figures, not checks: the longest time the main thread went without running its event loop
// while the service connects, disconnects, gives up an attempt, fails a retry and quits, with
// the broker answering and with it frozen. A 10 ms timer's lateness is the measure: whatever
// blocks the main thread (a wait on the broker, on Paho's threads, on the bus) shows in it.
// Runs in the tests' sandbox (private buses, memory GSettings). Slow host names come from the
// tests' stand-in resolver, linked in: "slow.murvale.test" answers 127.0.0.1 after 3 s,
// "slower.murvale.test" after 6 s, without any network.
#include "DBusSandbox.h"
#include "FakeBroker.h"
#include "MosquittoBroker.h"
#include "MQTTService.h"
#include "StallMeter.h"
#include "TcpRelay.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>

using namespace TestSupport;
using namespace std::chrono_literals;

namespace {

using Config = MQTTService::Config;

Config configOf(quint16 port)
{
    return {QStringLiteral("127.0.0.1"), port, {}, {}};
}

TEST(MainThreadStall, brokerAnswering)
{
    StallMeter meter;
    MosquittoBroker broker;
    const Config config = configOf(broker.port());
    auto service = std::make_unique<MQTTService>(config);

    meter.measure("answering", "idle", [] { idleFor(1s); });
    meter.measure("answering", "connect", [&] { QCoro::waitFor(service->connect(config)); });
    meter.measure("answering", "disconnect", [&] { QCoro::waitFor(service->disconnect()); });
    meter.measure("answering", "connect replacing an attempt under way", [&] {
        FakeBroker silent;
        silent.setConnackReturnCode(std::nullopt);
        QCoro::Task<> attempt = service->connect(configOf(silent.port()));
        silent.waitForPackets(FakeBroker::PacketType::connect);
        QCoro::waitFor(service->connect(config));
        QCoro::waitFor(std::move(attempt));
    });
    meter.measure("answering", "connection lost, two failed retries", [&] {
        broker.kill();
        // Retries after about 1 and 2 s, each refused.
        idleFor(4s);
        broker.start();
        waitUntil([&] { return service->status() == MQTTService::Status::connected(config); }, 30000);
    });
    meter.measure("answering", "quit (disconnect, then the service goes)", [&] {
        QCoro::waitFor(service->disconnect());
        service.reset();
    });
}

TEST(MainThreadStall, brokerFrozen)
{
    StallMeter meter;
    MosquittoBroker broker;
    MosquittoBroker other;
    TcpRelay relay(broker.port());
    const Config config = configOf(relay.port());
    auto service = std::make_unique<MQTTService>(config);

    QCoro::waitFor(service->connect(config));
    broker.freeze();
    meter.measure("frozen", "disconnect", [&] { QCoro::waitFor(service->disconnect()); });
    meter.measure("frozen", "connect (given up after 1 s by another)", [&] {
        QCoro::Task<> attempt = service->connect(config);
        idleFor(1s);
        QCoro::waitFor(service->connect(configOf(other.port())));
        QCoro::waitFor(std::move(attempt));
    });
    meter.measure("frozen", "connect replacing a connection", [&] {
        broker.thaw();
        QCoro::waitFor(service->connect(config));
        broker.freeze();
        QCoro::waitFor(service->connect(configOf(other.port())));
        idleFor(3s);
    });
    meter.measure("frozen", "connection lost, a retry that times out", [&] {
        broker.thaw();
        QCoro::waitFor(service->connect(config));
        broker.freeze();
        relay.closeExisting();
        // The retry after about 1 s hangs at its CONNECT for the 10 s connect timeout.
        idleFor(13s);
    });
    meter.measure("frozen", "quit (disconnect, then the service goes)", [&] {
        broker.thaw();
        QCoro::waitFor(service->connect(config));
        broker.freeze();
        QCoro::waitFor(service->disconnect());
        service.reset();
    });
    meter.measure("frozen", "the service goes while connected", [&] {
        broker.thaw();
        service = std::make_unique<MQTTService>(config);
        QCoro::waitFor(service->connect(config));
        broker.freeze();
        service.reset();
    });
    broker.thaw();
}

TEST(MainThreadStall, slowNameLookup)
{
    StallMeter meter;
    MosquittoBroker broker;
    const Config config = configOf(broker.port());
    const Config slow{QStringLiteral("slow.murvale.test"), broker.port(), {}, {}};
    const Config slower{QStringLiteral("slower.murvale.test"), broker.port(), {}, {}};
    auto service = std::make_unique<MQTTService>(config);

    meter.measure("slow name", "idle", [] { idleFor(1s); });
    meter.measure("slow name", "connect (3 s lookup)", [&] { QCoro::waitFor(service->connect(slow)); });
    meter.measure("slow name", "a newer connect while connected (3 s lookup)", [&] {
        QCoro::waitFor(service->connect(config));
        QCoro::waitFor(service->connect(slow));
    });
    qint64 connectedAfterMs = 0;
    meter.measure("slow name", "disconnect during a 6 s lookup, then connect", [&] {
        QCoro::Task<> looking = service->connect(slower);
        idleFor(1s);
        QCoro::waitFor(service->disconnect());
        QElapsedTimer sinceConnect;
        sinceConnect.start();
        QCoro::waitFor(service->connect(config));
        connectedAfterMs = sinceConnect.elapsed();
        QCoro::waitFor(std::move(looking));
    });
    std::printf("%-10s %-44s connected after %5lld ms (%s)\n", "slow name", "connect after an abandoned 6 s lookup", static_cast<long long>(connectedAfterMs),
                service->status() == MQTTService::Status::connected(config) ? "connected" : "NOT connected");
    meter.measure("slow name", "quit during a 6 s lookup", [&] {
        QCoro::Task<> looking = service->connect(slower);
        idleFor(1s);
        QCoro::waitFor(service->disconnect());
        service.reset();
        QCoro::waitFor(std::move(looking));
    });
}

} // namespace
