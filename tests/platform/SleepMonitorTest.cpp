/*
 * Checks that Platform::SleepMonitor turns logind's PrepareForSleep signal on a mock system bus
 * into aboutToSleep (for true) and wokeUp (for false). Each test starts the mock and the monitor,
 * counts with Signals, emits through emitPrepareForSleep and waits. It also covers a logind that
 * appears after the monitor, and the same signal sent under another bus name.
 */
#include "DesktopMocks.h"

#include "SleepMonitor.h"

#include <gtest/gtest.h>

using TestSupport::DBusMock;
using TestSupport::emitPrepareForSleep;
using TestSupport::waitUntil;

namespace {

const QString login1 = QStringLiteral("org.freedesktop.login1");
const QString login1Path = QStringLiteral("/org/freedesktop/login1");
const QString login1Manager = QStringLiteral("org.freedesktop.login1.Manager");

// Counts the monitor's signals.
struct Signals {
    // Connecting before any signal is emitted means every delivery is counted, starting from zero.
    explicit Signals(Platform::SleepMonitor &monitor)
    {
        QObject::connect(&monitor, &Platform::SleepMonitor::aboutToSleep, [this] { ++aboutToSleep; });
        QObject::connect(&monitor, &Platform::SleepMonitor::wokeUp, [this] { ++wokeUp; });
    }

    int aboutToSleep = 0;
    int wokeUp = 0;
};

class SleepMonitorTest : public testing::Test
{
protected:
    // Lets signals already on their way arrive before the counts are read.
    void settle() { waitUntil([] { return false; }, 300); }
};

} // namespace

TEST_F(SleepMonitorTest, ReportsSleepAndWakeFromLogind)
{
    const auto logind = DBusMock::fromTemplate(QStringLiteral("logind"), login1, DBusMock::Bus::system);
    Platform::SleepMonitor monitor;
    Signals seen(monitor);

    emitPrepareForSleep(true, login1);
    ASSERT_TRUE(waitUntil([&] { return seen.aboutToSleep == 1; }));
    EXPECT_EQ(seen.wokeUp, 0);

    emitPrepareForSleep(false, login1);
    ASSERT_TRUE(waitUntil([&] { return seen.wokeUp == 1; }));
    // Waiting past the first wokeUp means a duplicate of either signal would show in the exact
    // counts checked next.
    settle();
    EXPECT_EQ(seen.aboutToSleep, 1);
    EXPECT_EQ(seen.wokeUp, 1);
}

TEST_F(SleepMonitorTest, KeepsWatchingWhenLogindStartsLater)
{
    // The monitor exists before logind is on the bus, so it has to pick up signals from a service
    // that registers later.
    Platform::SleepMonitor monitor;
    Signals seen(monitor);

    const auto logind = DBusMock::fromTemplate(QStringLiteral("logind"), login1, DBusMock::Bus::system);
    emitPrepareForSleep(false, login1);

    EXPECT_TRUE(waitUntil([&] { return seen.wokeUp == 1; }));
}

TEST_F(SleepMonitorTest, IgnoresTheSignalFromAnyoneButLogind)
{
    const auto logind = DBusMock::fromTemplate(QStringLiteral("logind"), login1, DBusMock::Bus::system);
    const QString impostor = QStringLiteral("org.example.Impostor");
    // This service has logind's object path and interface but another bus name, so only the sender
    // tells the two signals apart.
    const auto impostorMock = DBusMock::plain(impostor, login1Path, login1Manager, DBusMock::Bus::system);
    Platform::SleepMonitor monitor;
    Signals seen(monitor);

    emitPrepareForSleep(true, impostor);
    // logind's own signal, sent after the impostor's, marks when the impostor's would have come.
    emitPrepareForSleep(true, login1);

    // Wait for at least one, then settle, so a late impostor signal would push the count past one.
    ASSERT_TRUE(waitUntil([&] { return seen.aboutToSleep >= 1; }));
    settle();
    EXPECT_EQ(seen.aboutToSleep, 1);
}
