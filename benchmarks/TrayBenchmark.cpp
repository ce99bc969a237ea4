// Figures, not checks: the tray program beside a minimal Qt tray program on the same Xvfb and
// the same StatusNotifierWatcher: time from exec to the tray item (and to "ON"), resident memory
// connected and idle, and wake-ups per second while idle; and the time from SIGTERM to the end
// of the process, with a broker that answers and with one that is frozen.
#include "DBusSandbox.h"
#include "MosquittoBroker.h"
#include "SecretService.h"
#include "TrayHost.h"

#include "MQTTService.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <vector>

using namespace TestSupport;

namespace {

void idleFor(std::chrono::milliseconds duration)
{
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

// A field of /proc/<pid>/status in kB, or a count.
qint64 statusField(const QString &path, const QByteArray &name)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith(name + ':')) {
            return line.mid(name.size() + 1).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return 0;
}

// Context switches of every thread: each is a wake-up of the process.
qint64 contextSwitches(qint64 pid)
{
    qint64 total = 0;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString status = tasks + u'/' + task + QStringLiteral("/status");
        total += statusField(status, "voluntary_ctxt_switches") + statusField(status, "nonvoluntary_ctxt_switches");
    }
    return total;
}

// With TRAY_BENCHMARK_SMAPS_DIR set, keeps each program's idle memory map there, to see where
// the memory goes (scripts/smaps_summary.py sums it by mapping).
void keepMemoryMap(qint64 pid, const QString &program)
{
    const QString directory = qEnvironmentVariable("TRAY_BENCHMARK_SMAPS_DIR");
    if (directory.isEmpty()) {
        return;
    }
    QFile smaps(QStringLiteral("/proc/%1/smaps").arg(pid));
    QFile copy(directory + u'/' + QFileInfo(program).fileName() + QStringLiteral(".smaps"));
    if (smaps.open(QIODevice::ReadOnly) && copy.open(QIODevice::WriteOnly)) {
        copy.write(smaps.readAll());
    }
}

struct Figures {
    qint64 toTrayItemMs = 0;
    qint64 toOnMs = -1;
    qint64 rssKb = 0;
    qint64 pssKb = 0;
    double wakeupsPerSecond = 0;
};

class TrayBenchmark : public ::testing::Test
{
protected:
    Figures measure(const QString &program, MqttSubscriber *subscriber)
    {
        const QProcessEnvironment environment = m_display.environment();
        QProcess process;
        process.setProcessEnvironment(environment);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        ++m_started;
        QElapsedTimer clock;
        clock.start();
        process.start(program, QStringList());
        Figures figures;
        EXPECT_FALSE(m_host.waitForItem(m_started).isEmpty());
        figures.toTrayItemMs = clock.elapsed();
        if (subscriber) {
            EXPECT_TRUE(waitUntil([&] { return !subscriber->messages().isEmpty(); }));
            figures.toOnMs = clock.elapsed();
        }
        idleFor(std::chrono::seconds(5));
        const qint64 pid = process.processId();
        const qint64 before = contextSwitches(pid);
        idleFor(std::chrono::seconds(30));
        figures.wakeupsPerSecond = (contextSwitches(pid) - before) / 30.0;
        figures.rssKb = statusField(QStringLiteral("/proc/%1/status").arg(pid), "VmRSS");
        figures.pssKb = statusField(QStringLiteral("/proc/%1/smaps_rollup").arg(pid), "Pss");
        keepMemoryMap(pid, program);
        process.terminate();
        process.waitForFinished();
        return figures;
    }

    struct Freeze {
        enum class When { never, beforeStart, afterOn } when = When::never;
        std::chrono::milliseconds ahead{0}; // how long before SIGTERM, after "ON"
    };

    // Milliseconds from SIGTERM to the end of the process, with `broker` frozen as `freeze` says.
    // For a program that said "ON": whether "OFF" reached the subscriber once the broker answered
    // again goes to `saidOff`.
    qint64 quitTime(MosquittoBroker &broker, MqttSubscriber &subscriber, Freeze freeze, bool &saidOff)
    {
        QProcess process;
        process.setProcessEnvironment(m_display.environment());
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        ++m_started;
        const qsizetype before = subscriber.messages().size();
        if (freeze.when == Freeze::When::beforeStart) {
            broker.freeze();
        }
        process.start(QStringLiteral(MURVALE_PROGRAM), QStringList());
        EXPECT_FALSE(m_host.waitForItem(m_started).isEmpty());
        if (freeze.when == Freeze::When::beforeStart) {
            // Its CONNECT waits for the CONNACK.
            idleFor(std::chrono::seconds(1));
        } else {
            EXPECT_TRUE(waitUntil([&] { return subscriber.messages().size() == before + 1; }));
            idleFor(std::chrono::milliseconds(300));
        }
        if (freeze.when == Freeze::When::afterOn) {
            broker.freeze();
            idleFor(freeze.ahead);
        }
        QEventLoop loop;
        QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(std::chrono::seconds(60), &loop, &QEventLoop::quit);
        QElapsedTimer clock;
        clock.start();
        ::kill(pid_t(process.processId()), SIGTERM);
        loop.exec();
        const qint64 elapsed = process.state() == QProcess::NotRunning ? clock.elapsed() : -1;
        if (freeze.when != Freeze::When::never) {
            broker.thaw();
        }
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
        if (freeze.when == Freeze::When::beforeStart) {
            // The broker takes the CONNECT late and sends the will; nothing said "ON".
            waitUntil([&] { return subscriber.messages().size() == before + 1; }, 3000);
            saidOff = true;
        } else {
            saidOff = waitUntil([&] { return subscriber.messages().size() == before + 2; }, 10000)
                && subscriber.messages().last().payload == "OFF";
        }
        return elapsed;
    }

    VirtualDisplay m_display;
    StatusNotifierHost m_host;
    std::unique_ptr<DBusMock> m_logind = DBusMock::fromTemplate(QStringLiteral("logind"), QStringLiteral("org.freedesktop.login1"), DBusMock::Bus::system);
    SecretService m_secrets;
    int m_started = 0;
};

} // namespace

TEST_F(TrayBenchmark, besideAMinimalTrayProgram)
{
    MosquittoBroker broker;
    MqttSubscriber subscriber(broker, QStringLiteral("murvale/+/state"));
    QSettings(QStringLiteral("Murvale"), QStringLiteral("Murvale"))
        .setValue(QStringLiteral("mqttConfig"), MQTTService::Config{QStringLiteral("127.0.0.1"), broker.port(), QString(), QString()}.toJson());

    const Figures minimal = measure(QStringLiteral(MINIMAL_TRAY_PROGRAM), nullptr);
    const Figures murvale = measure(QStringLiteral(MURVALE_PROGRAM), &subscriber);

    std::printf("\n%-34s %12s %12s\n", "", "minimal tray", "murvale");
    std::printf("%-34s %12lld %12lld\n", "exec to tray item registered (ms)", minimal.toTrayItemMs, murvale.toTrayItemMs);
    std::printf("%-34s %12s %12lld\n", "exec to \"ON\" at a subscriber (ms)", "-", murvale.toOnMs);
    std::printf("%-34s %12lld %12lld\n", "resident memory, idle (kB RSS)", minimal.rssKb, murvale.rssKb);
    std::printf("%-34s %12lld %12lld\n", "proportional set size (kB PSS)", minimal.pssKb, murvale.pssKb);
    std::printf("%-34s %12.2f %12.2f\n", "wake-ups per second, idle", minimal.wakeupsPerSecond, murvale.wakeupsPerSecond);
    std::printf("%-34s %25.2f\n", "memory ratio murvale/minimal (RSS)", double(murvale.rssKb) / double(minimal.rssKb));
}

// With a frozen broker "OFF" waits 2 s for its acknowledgement and the disconnect 1 s more at
// most, so the whole quit should take a little over that; a connect that has not said "ON" yet
// just ends.
TEST_F(TrayBenchmark, fromSigtermToExit)
{
    MosquittoBroker broker;
    MqttSubscriber subscriber(broker, QStringLiteral("murvale/+/state"));
    QSettings(QStringLiteral("Murvale"), QStringLiteral("Murvale"))
        .setValue(QStringLiteral("mqttConfig"), MQTTService::Config{QStringLiteral("127.0.0.1"), broker.port(), QString(), QString()}.toJson());

    constexpr int runs = 5;
    std::printf("\n%-26s %s\n", "SIGTERM to exit (ms)", "each run, then median and maximum; * no \"OFF\" at the subscriber");
    using When = Freeze::When;
    struct Case {
        const char *name;
        Freeze freeze;
    };
    for (const Case &c : {Case{"broker answering", {}}, Case{"broker just frozen", {When::afterOn, std::chrono::milliseconds(0)}},
                          Case{"broker frozen 12 s before", {When::afterOn, std::chrono::seconds(12)}},
                          Case{"connecting, broker frozen", {When::beforeStart, std::chrono::milliseconds(0)}}}) {
        std::vector<qint64> times;
        std::printf("%-26s", c.name);
        for (int run = 0; run < runs; ++run) {
            bool saidOff = false;
            times.push_back(quitTime(broker, subscriber, c.freeze, saidOff));
            std::printf(" %6lld%s", times.back(), saidOff ? " " : "*");
        }
        std::sort(times.begin(), times.end());
        std::printf("  | median %lld, max %lld\n", times[runs / 2], times.back());
    }
}
