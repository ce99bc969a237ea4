// Figures, not checks: the tray program beside a minimal Qt tray program on the same Xvfb and
// the same StatusNotifierWatcher: time from exec to the tray item (and to "ON"), resident memory
// connected and idle, and wake-ups per second while idle.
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

#include <cstdio>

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
