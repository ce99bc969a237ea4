// Figures, not checks: what one command costs this process, and what staying connected costs
// while nothing happens. Runs in the tests' sandbox (private buses, memory GSettings).
#include "DBusSandbox.h"
#include "HVTAmbientLightSensor.h"
#include "MachineIdentity.h"
#include "MosquittoBroker.h"
#include "MQTTService.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>

using namespace TestSupport;

namespace {

// CPU time of the whole process, every thread, from the scheduler's own nanosecond accounting.
std::chrono::microseconds cpuTime()
{
    qint64 nanoseconds = 0;
    for (const QString &task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(QStringLiteral("/proc/self/task/%1/schedstat").arg(task));
        if (stat.open(QIODevice::ReadOnly)) {
            nanoseconds += stat.readAll().split(' ').value(0).toLongLong();
        }
    }
    return std::chrono::microseconds(nanoseconds / 1000);
}

// CPU time of the calling thread alone.
std::chrono::nanoseconds threadCpuTime()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// Runs the event loop for a while without any polling of our own.
void idleFor(std::chrono::milliseconds duration)
{
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

class Connected : public ::testing::Test
{
protected:
    void SetUp() override { QCoro::waitFor(m_service.connect(m_config)); }
    void TearDown() override { QCoro::waitFor(m_service.disconnect()); }

    MosquittoBroker m_broker;
    MQTTService::Config m_config{QStringLiteral("127.0.0.1"), m_broker.port(), {}, {}};
    MQTTService m_service{m_config};
};

TEST_F(Connected, cpuTimePerCommand)
{
    constexpr int commands = 2000;
    GSettings *settings = g_settings_new("org.gnome.desktop.interface");
    int changes = 0;
    g_signal_connect(settings, "changed::color-scheme", G_CALLBACK(+[](GSettings *, const char *, int *count) { ++*count; }), &changes);
    idleFor(std::chrono::milliseconds(500)); // let the connect's own publishing settle

    QProcess publisher;
    publisher.start(QStringLiteral("mosquitto_pub"), {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(m_broker.port()),
                                                       QStringLiteral("-t"), fullTopic(u"toggle-system-appearance"), QStringLiteral("-l")});
    const auto before = cpuTime();
    for (int i = 0; i < commands; ++i) {
        publisher.write("toggle\n");
    }
    publisher.closeWriteChannel();
    ASSERT_TRUE(waitUntil([&] { return changes == commands; }, 120000)) << changes;
    const auto spent = cpuTime() - before;
    publisher.waitForFinished();
    g_object_unref(settings);
    std::printf("commands: %d, CPU time of this process: %.1f ms, per command: %.1f us\n", commands, spent.count() / 1000.0,
                double(spent.count()) / commands);
}

TEST_F(Connected, cpuTimeWhileIdle)
{
    constexpr auto idle = std::chrono::seconds(30);
    idleFor(std::chrono::milliseconds(500));
    const auto before = cpuTime();
    idleFor(idle);
    const auto spent = cpuTime() - before;
    std::printf("idle for %lld s, connected, sensor timer running: CPU time %.2f ms (%.3f ms per minute)\n", static_cast<long long>(idle.count()),
                spent.count() / 1000.0, spent.count() / 1000.0 * 60 / double(idle.count()));
}

} // namespace

// What a read costs the main thread on a machine without any light sensor: no iio-sensor-proxy
// on the system bus, no applesmc device. The first read of a sensor is shown apart: it may wait
// once for what the bus says about the proxy. Under this machine's own /sys, and under a copy of
// a laptop's platform bus (150 devices, none of them applesmc).
TEST(Sensor, mainThreadTimePerReadWithoutSensor)
{
    QTemporaryDir laptop;
    for (int device = 0; device < 150; ++device) {
        QDir().mkpath(laptop.filePath(QStringLiteral("devices/platform/device.%1").arg(device)));
    }
    for (const QString &root : {QStringLiteral("/sys"), laptop.path()}) {
        QSettings().setValue(QStringLiteral("ambientLightSysfsRoot"), root);
        constexpr int reads = 1000;
        HVTAmbientLightSensor sensor;
        QElapsedTimer wall;
        wall.start();
        sensor.update();
        const qint64 firstNs = wall.nsecsElapsed();

        const auto cpuBefore = threadCpuTime();
        wall.restart();
        for (int i = 0; i < reads; ++i) {
            sensor.update();
        }
        const qint64 wallNs = wall.nsecsElapsed();
        const auto cpuNs = (threadCpuTime() - cpuBefore).count();
        std::printf("sensor reads without any light sensor, %s: first read %.1f us; then per read, main thread: %.1f us elapsed, %.1f us CPU (%d reads)\n",
                    root == QStringLiteral("/sys") ? "this machine's /sys" : "a laptop's 150 platform devices", firstNs / 1000.0, wallNs / 1000.0 / reads,
                    cpuNs / 1000.0 / reads, reads);
    }
    QSettings().remove(QStringLiteral("ambientLightSysfsRoot"));
}
