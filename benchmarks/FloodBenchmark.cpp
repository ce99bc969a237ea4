// Figures, not checks: a client of the broker caught in a loop publishes 10,000 messages a
// second for 10 s on a topic the service listens on. Measured: the longest the main thread went
// without running its event loop, the process's memory before, after and at its peak, what the
// service logged, what it dropped, and how soon a real "online" a second later is answered.
// Runs in the tests' sandbox (private buses, a logind mock that records the locks).
#include "DBusSandbox.h"
#include "DesktopMocks.h"
#include "FileContent.h"
#include "HomeAssistantDiscovery.h"
#include "LogCapture.h"
#include "MachineIdentity.h"
#include "MosquittoBroker.h"
#include "MQTTService.h"
#include "StallMeter.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

using namespace TestSupport;
using namespace std::chrono_literals;

namespace {

qint64 droppedIn(const LogCapture &logs)
{
    static const QRegularExpression warning(QStringLiteral("^warning: dropped (\\d+) message"));
    qint64 dropped = 0;
    for (const QString &entry : logs.entries()) {
        const auto match = warning.match(entry);
        dropped += match.hasMatch() ? match.captured(1).toLongLong() : 0;
    }
    return dropped;
}

qint64 bytesIn(const LogCapture &logs)
{
    qint64 bytes = 0;
    for (const QString &entry : logs.entries()) {
        bytes += entry.toUtf8().size() + 1;
    }
    return bytes;
}

TEST(Flood, tenThousandASecondForTenSeconds)
{
    constexpr int sent = 100000;
    const std::pair<const char *, QString> rows[] = {
        {"status", QStringLiteral("homeassistant/status")},
        {"toggle", fullTopic(u"toggle-system-appearance")},
        {"lock", fullTopic(u"lock")},
    };
    DesktopServices desktop;
    StallMeter meter;
    for (const auto &[name, topic] : rows) {
        LogCapture logs({"MQTTService"});
        MosquittoBroker broker;
        MqttSubscriber discoveries(broker, discoveryTopic());
        const MQTTService::Config config{QStringLiteral("127.0.0.1"), broker.port(), {}, {}};
        MQTTService service(config);
        QCoro::waitFor(service.connect(config));
        idleFor(500ms);
        const int locksBefore = desktop.logind().log().count(QStringLiteral(" Lock\n"));
        const qint64 before = processStatusField(QStringLiteral("self"), "VmRSS:");
        logs.clear();

        const qint64 stall = meter.measure("flood", name, [&] {
            broker.flood(topic, "online", sent, 10s);
            idleFor(1s);
        });
        const qint64 after = processStatusField(QStringLiteral("self"), "VmRSS:");
        const qint64 logged = bytesIn(logs);
        const int announced = int(discoveries.messagesOn(discoveryTopic()).size());
        QElapsedTimer answer;
        answer.start();
        broker.publish(QStringLiteral("homeassistant/status"), "online");
        const bool answered = discoveries.waitForMessages(discoveryTopic(), announced + 1);
        std::printf("  %s: longest stall %lld ms; memory %lld -> %lld KiB (peak of the process %lld); logged %lld bytes; dropped %lld; "
                    "locks run %lld; the next online %s in %lld ms\n",
                    name, static_cast<long long>(stall), static_cast<long long>(before), static_cast<long long>(after),
                    static_cast<long long>(processStatusField(QStringLiteral("self"), "VmHWM:")), static_cast<long long>(logged), static_cast<long long>(droppedIn(logs)),
                    static_cast<long long>(desktop.logind().log().count(QStringLiteral(" Lock\n")) - locksBefore), answered ? "answered" : "NOT answered",
                    static_cast<long long>(answer.elapsed()));
        std::fflush(stdout);
        QCoro::waitFor(service.disconnect());
    }
}

} // namespace
