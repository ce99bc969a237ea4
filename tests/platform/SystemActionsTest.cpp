/*
 * Runs SystemSleep::suspend, ScreenLocker::lock and DisplayWaker::wake against mock services on
 * the system and session buses, whose methods are given as Python bodies. Helpers start a logind
 * mock with two sessions, count Lock calls on a session object and start the screen saver mocks.
 * failureOf drives an action to its end and turns the outcome into an optional message. The tests
 * check that each action makes exactly the expected calls, picks the right session or screen
 * saver, and reports a D-Bus error as a SystemActionError naming the method, service and error.
 */
#include "DBusSandbox.h"
#include "MockControl.h"
#include "TaskFailure.h"

#include "DisplayWaker.h"
#include "ScreenLocker.h"
#include "SystemActionError.h"
#include "SystemSleep.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnectionInterface>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

using TestSupport::callMock;
using TestSupport::DBusMock;

namespace {

const QString login1 = QStringLiteral("org.freedesktop.login1");
const QString login1Path = QStringLiteral("/org/freedesktop/login1");
const QString login1Manager = QStringLiteral("org.freedesktop.login1.Manager");
const QString freedesktopScreenSaver = QStringLiteral("org.freedesktop.ScreenSaver");
const QString freedesktopScreenSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString gnomeScreenSaver = QStringLiteral("org.gnome.ScreenSaver");

// Runs the action to its end; what it threw, or nothing when it succeeded.
std::optional<std::string> failureOf(QCoro::Task<> action)
{
    // A null exception pointer is read as success.
    const std::exception_ptr thrown = TestSupport::failureOf(std::move(action));
    if (!thrown) {
        return std::nullopt;
    }
    try {
        std::rethrow_exception(thrown);
    } catch (const Platform::SystemActionError &error) {
        return error.what();
    } catch (const std::exception &error) {
        // Any other exception type gets a prefix, so a test expecting a SystemActionError message
        // sees the wrong type in the text instead of a match.
        return std::string("not a SystemActionError: ") + error.what();
    }
}

QString sessionPath(const QString &id)
{
    // For example, id c7 gives /org/freedesktop/login1/session/c7, the path that the lookup below
    // returns and that lockCount queries.
    return QStringLiteral("/org/freedesktop/login1/session/") + id;
}

// logind with our session "c7" and another one, "c2". Like the real logind it finds a session
// by PID only for the processes in it: ours is in c7.
std::unique_ptr<DBusMock> startLogind()
{
    auto logind = DBusMock::fromTemplate(QStringLiteral("logind"), login1, DBusMock::Bus::system);
    const QDBusConnection bus = QDBusConnection::systemBus();
    // There are two sessions, c7 and c2, so each lock test can check that one is locked and the
    // other is left alone.
    callMock(bus, login1, login1Path, QStringLiteral("AddSession"), {QStringLiteral("c7"), QStringLiteral("seat0"), 1000u, QStringLiteral("me"), true});
    callMock(bus, login1, login1Path, QStringLiteral("AddSession"), {QStringLiteral("c2"), QStringLiteral("seat0"), 1001u, QStringLiteral("other"), false});
    // QString::arg fills only %1 and %2 (this process's PID and c7's path). Python's %d and %
    // operator are left for the mock to evaluate when the method is called.
    const QString lookup = QStringLiteral(
                               "if args[0] != %1:\n"
                               "    raise dbus.exceptions.DBusException('PID %d does not belong to any known session' % args[0],"
                               " name='org.freedesktop.login1.NoSessionForPID')\n"
                               "ret = '%2'")
                               .arg(QCoreApplication::applicationPid())
                               .arg(sessionPath(QStringLiteral("c7")));
    // D-Bus type u is the PID argument and o the object path result.
    callMock(bus, login1, login1Path, QStringLiteral("AddMethod"), {login1Manager, QStringLiteral("GetSessionByPID"), QStringLiteral("u"), QStringLiteral("o"), lookup});
    return logind;
}

int lockCount(const QString &sessionId)
{
    // The mock records calls on the session object; asking for Lock gives an array of (timestamp,
    // arguments) structures, one per call.
    const QDBusMessage reply = callMock(QDBusConnection::systemBus(), login1, sessionPath(sessionId), QStringLiteral("GetMethodCalls"), {QStringLiteral("Lock")});
    const QDBusArgument calls = reply.arguments().value(0).value<QDBusArgument>();
    int count = 0;
    // Each element is read field by field even though only the number of elements matters, because
    // QDBusArgument advances only as its contents are extracted.
    calls.beginArray();
    while (!calls.atEnd()) {
        calls.beginStructure();
        quint64 timestamp = 0;
        QVariantList arguments;
        calls >> timestamp >> arguments;
        calls.endStructure();
        ++count;
    }
    calls.endArray();
    return count;
}

// A plain org.freedesktop.ScreenSaver; KDE's has SimulateUserActivity, GNOME's (a proxy in
// gnome-settings-daemon) only the inhibition methods.
std::unique_ptr<DBusMock> startFreedesktopScreenSaver(bool simulatesActivity)
{
    // Inhibit always returns 1. SimulateUserActivity is defined only when simulatesActivity is
    // true, which stands in for a desktop whose freedesktop service lacks it.
    auto screenSaver = DBusMock::plain(freedesktopScreenSaver, freedesktopScreenSaverPath, freedesktopScreenSaver, DBusMock::Bus::session);
    const QDBusConnection bus = QDBusConnection::sessionBus();
    callMock(bus, freedesktopScreenSaver, freedesktopScreenSaverPath, QStringLiteral("AddMethod"),
             {QString(), QStringLiteral("Inhibit"), QStringLiteral("ss"), QStringLiteral("u"), QStringLiteral("ret = 1")});
    if (simulatesActivity) {
        callMock(bus, freedesktopScreenSaver, freedesktopScreenSaverPath, QStringLiteral("AddMethod"),
                 {QString(), QStringLiteral("SimulateUserActivity"), QString(), QString(), QString()});
    }
    return screenSaver;
}

std::unique_ptr<DBusMock> startGnomeScreenSaver()
{
    // The template already answers SimulateUserActivity with no added method, which the wake cases
    // rely on.
    return DBusMock::fromTemplate(QStringLiteral("gnome_screensaver"), gnomeScreenSaver, DBusMock::Bus::session);
}

bool isOnBus(const QDBusConnection &bus, const QString &name)
{
    // This is a synchronous query to the bus daemon; QDBusReply yields false when the call itself
    // fails.
    return bus.interface()->isServiceRegistered(name).value();
}

// Sets XDG_SESSION_ID (or removes it) for one test and puts back what was there.
class SessionIdEnvironment
{
public:
    // It first records whether the variable exists at all, since unset and empty are separate lock
    // cases, and only then applies the new value.
    explicit SessionIdEnvironment(const std::optional<QByteArray> &value)
        : m_saved(qEnvironmentVariableIsSet("XDG_SESSION_ID") ? std::optional(qgetenv("XDG_SESSION_ID")) : std::nullopt)
    {
        set(value);
    }
    // Restores the saved state, including unsetting a variable that was unset, so later tests in
    // the process see what the runner started with.
    ~SessionIdEnvironment() { set(m_saved); }

private:
    static void set(const std::optional<QByteArray> &value)
    {
        if (value) {
            qputenv("XDG_SESSION_ID", *value);
        } else {
            qunsetenv("XDG_SESSION_ID");
        }
    }

    std::optional<QByteArray> m_saved;
};

} // namespace

TEST(SystemSleepTest, SuspendsOnceWithoutInteractiveAuthorization)
{
    const auto logind = startLogind();

    EXPECT_EQ(failureOf(Platform::SystemSleep::suspend()), std::nullopt);

    // The first count requires exactly one call with argument False. The broader count on "Suspend
    // " rules out any second Suspend, whatever its argument.
    EXPECT_EQ(logind->log().count(QStringLiteral("Suspend False")), 1) << logind->log().toStdString();
    EXPECT_EQ(logind->log().count(QStringLiteral("Suspend ")), 1);
}

TEST(SystemSleepTest, RefusalThrowsTheDBusError)
{
    const auto logind = startLogind();
    // Suspend now raises InteractiveAuthorizationRequired, the refusal that suspend must pass on.
    callMock(QDBusConnection::systemBus(), login1, login1Path, QStringLiteral("AddMethod"),
             {login1Manager, QStringLiteral("Suspend"), QStringLiteral("b"), QString(),
              QStringLiteral("raise dbus.exceptions.DBusException('Interactive authentication required.',"
                             " name='org.freedesktop.DBus.Error.InteractiveAuthorizationRequired')")});

    // A missing failure becomes a placeholder, so the checks below fail with readable output.
    const std::string failure = failureOf(Platform::SystemSleep::suspend()).value_or("(no failure)");

    // The message must carry both the D-Bus error name and the error's own text.
    EXPECT_NE(failure.find("org.freedesktop.DBus.Error.InteractiveAuthorizationRequired"), std::string::npos) << failure;
    EXPECT_NE(failure.find("Interactive authentication required."), std::string::npos) << failure;
}

// One lock case: nullopt leaves XDG_SESSION_ID unset, an empty QByteArray sets it empty. The two
// sessions name where Lock must and must not arrive.
struct LockCase {
    const char *name;
    std::optional<QByteArray> sessionIdVariable;
    QString lockedSession;
    QString untouchedSession;
};

class ScreenLockerTest : public testing::TestWithParam<LockCase>
{
};

TEST_P(ScreenLockerTest, LocksOurOwnSessionOnEveryCall)
{
    const LockCase &lockCase = GetParam();
    // The variable is set before logind starts and before locking, and restored when the test
    // ends.
    const SessionIdEnvironment environment(lockCase.sessionIdVariable);
    const auto logind = startLogind();

    // Locking twice shows that each call sends its own Lock.
    EXPECT_EQ(failureOf(Platform::ScreenLocker::lock()), std::nullopt);
    EXPECT_EQ(failureOf(Platform::ScreenLocker::lock()), std::nullopt);

    EXPECT_EQ(lockCount(lockCase.lockedSession), 2) << logind->log().toStdString();
    EXPECT_EQ(lockCount(lockCase.untouchedSession), 0);
}

// The environment names c2 although our process is in c7: the desktop's word counts, since a
// program started as a user service is in no session of its own.
INSTANTIATE_TEST_SUITE_P(SessionLookup,
                         ScreenLockerTest,
                         testing::Values(LockCase{"ByProcessId", std::nullopt, QStringLiteral("c7"), QStringLiteral("c2")},
                                         LockCase{"ByProcessIdWhenTheVariableIsEmpty", QByteArray(), QStringLiteral("c7"), QStringLiteral("c2")},
                                         LockCase{"FromSessionIdVariable", QByteArray("c2"), QStringLiteral("c2"), QStringLiteral("c7")}),
                         [](const testing::TestParamInfo<LockCase> &info) { return info.param.name; });

TEST(ScreenLockerFailureTest, UnknownSessionThrowsTheDBusError)
{
    // With the variable unset, the locker has to ask logind by PID, and here that lookup fails for
    // every PID.
    const SessionIdEnvironment environment(std::nullopt);
    const auto logind = startLogind();
    // The lookup added by startLogind gives way to one that raises NoSessionForPID for any PID,
    // ours included.
    callMock(QDBusConnection::systemBus(), login1, login1Path, QStringLiteral("AddMethod"),
             {login1Manager, QStringLiteral("GetSessionByPID"), QStringLiteral("u"), QStringLiteral("o"),
              QStringLiteral("raise dbus.exceptions.DBusException('PID %d does not belong to any known session' % args[0],"
                             " name='org.freedesktop.login1.NoSessionForPID')")});

    const std::string failure = failureOf(Platform::ScreenLocker::lock()).value_or("(no failure)");

    EXPECT_NE(failure.find("org.freedesktop.login1.NoSessionForPID"), std::string::npos) << failure;
    EXPECT_NE(failure.find("does not belong to any known session"), std::string::npos) << failure;
    // A failed lookup must leave both sessions unlocked.
    EXPECT_EQ(lockCount(QStringLiteral("c7")) + lockCount(QStringLiteral("c2")), 0);
}

// expectActivity lines up, index by index, with the mocks that startDesktop returns.
struct WakeCase {
    const char *name;
    // Starts the screen savers of one desktop.
    std::function<std::vector<std::unique_ptr<DBusMock>>()> startDesktop;
    // Which of them must see SimulateUserActivity, in the order startDesktop returns them.
    std::vector<bool> expectActivity;
};

class DisplayWakerTest : public testing::TestWithParam<WakeCase>
{
};

TEST_P(DisplayWakerTest, DeclaresUserActivityToTheScreenSaverThatTakesIt)
{
    const WakeCase &wakeCase = GetParam();
    // The mocks are held for the whole test, through the wake call and the reading of their logs.
    const std::vector<std::unique_ptr<DBusMock>> screenSavers = wakeCase.startDesktop();

    EXPECT_EQ(failureOf(Platform::DisplayWaker::wake()), std::nullopt);

    // Asserting the sizes first keeps the loop below from indexing past either vector.
    ASSERT_EQ(screenSavers.size(), wakeCase.expectActivity.size());
    for (size_t i = 0; i < screenSavers.size(); ++i) {
        // One call on each screen saver that should take it and none on the rest, so a screen
        // saver is skipped once an earlier one has answered.
        EXPECT_EQ(screenSavers[i]->log().count(QStringLiteral("SimulateUserActivity")), wakeCase.expectActivity[i] ? 1 : 0)
            << "screen saver " << i << ": " << screenSavers[i]->log().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Desktops,
    DisplayWakerTest,
    testing::Values(
        // KDE, whose screen locker also answers to org.freedesktop.ScreenSaver.
        WakeCase{"FreedesktopFirst",
                 [] {
                     std::vector<std::unique_ptr<DBusMock>> mocks;
                     // Both names are present and freedesktop answers, so GNOME's must see
                     // nothing.
                     mocks.push_back(startFreedesktopScreenSaver(true));
                     mocks.push_back(startGnomeScreenSaver());
                     return mocks;
                 },
                 {true, false}},
        WakeCase{"GnomeWhenFreedesktopIsMissing",
                 [] {
                     std::vector<std::unique_ptr<DBusMock>> mocks;
                     mocks.push_back(startGnomeScreenSaver());
                     return mocks;
                 },
                 {true}},
        // GNOME, whose org.freedesktop.ScreenSaver only handles inhibitions.
        WakeCase{"GnomeWhenFreedesktopLacksTheMethod",
                 [] {
                     std::vector<std::unique_ptr<DBusMock>> mocks;
                     // This freedesktop mock lacks SimulateUserActivity, so wake must go on to
                     // GNOME's.
                     mocks.push_back(startFreedesktopScreenSaver(false));
                     mocks.push_back(startGnomeScreenSaver());
                     return mocks;
                 },
                 {false, true}},
        // A hung screen saver is given up after the reply timeout.
        WakeCase{"GnomeWhenFreedesktopDoesNotAnswer",
                 [] {
                     std::vector<std::unique_ptr<DBusMock>> mocks;
                     mocks.push_back(startFreedesktopScreenSaver(true));
                     // SimulateUserActivity is re-added with a body that sleeps 120 seconds. The
                     // call reaches the mock and is logged, but no reply comes in time, and wake
                     // must then try GNOME's.
                     callMock(QDBusConnection::sessionBus(), freedesktopScreenSaver, freedesktopScreenSaverPath, QStringLiteral("AddMethod"),
                              {QString(), QStringLiteral("SimulateUserActivity"), QString(), QString(), QStringLiteral("time.sleep(120)")});
                     mocks.push_back(startGnomeScreenSaver());
                     return mocks;
                 },
                 {true, true}}),
    [](const testing::TestParamInfo<WakeCase> &info) { return info.param.name; });

// The action runs first with its services absent and again after startService. failureTexts are
// substrings the first error must contain; callLogged is text the started service's log must
// contain.
struct UnavailableCase {
    const char *name;
    std::function<QCoro::Task<>()> action;
    // The bus and names that must be absent at first.
    bool systemBus;
    QStringList missingNames;
    // What the error must name.
    std::vector<std::string> failureTexts;
    std::function<std::unique_ptr<DBusMock>()> startService;
    QString callLogged;
};

class UnavailableServiceTest : public testing::TestWithParam<UnavailableCase>
{
};

TEST_P(UnavailableServiceTest, ThrowsTheDBusErrorThenWorksOnceTheServiceAppears)
{
    const UnavailableCase &unavailable = GetParam();
    const SessionIdEnvironment environment(std::nullopt);
    // The missing names are checked on this bus: logind on the system bus, the screen savers on
    // the session bus.
    const QDBusConnection bus = unavailable.systemBus ? QDBusConnection::systemBus() : QDBusConnection::sessionBus();
    // If a name were already registered, the first call could succeed and the failure checks would
    // prove nothing.
    for (const QString &name : unavailable.missingNames) {
        ASSERT_FALSE(isOnBus(bus, name)) << name.toStdString();
    }

    const std::string failure = failureOf(unavailable.action()).value_or("(no failure)");
    for (const std::string &text : unavailable.failureTexts) {
        EXPECT_NE(failure.find(text), std::string::npos) << "missing \"" << text << "\" in: " << failure;
    }

    // The second call must succeed once the service exists, so the failed attempt must not stand
    // in the way of a later one.
    const auto service = unavailable.startService();
    EXPECT_EQ(failureOf(unavailable.action()), std::nullopt);
    EXPECT_TRUE(service->log().contains(unavailable.callLogged)) << service->log().toStdString();
}

// Lock fails first on GetSessionByPID because the test leaves XDG_SESSION_ID unset. Wake's error
// must name both screen savers it tried, and it succeeds with only GNOME's started.
INSTANTIATE_TEST_SUITE_P(
    Actions,
    UnavailableServiceTest,
    testing::Values(UnavailableCase{"Suspend",
                                    [] { return Platform::SystemSleep::suspend(); },
                                    true,
                                    {login1},
                                    {"Suspend on org.freedesktop.login1: org.freedesktop.DBus.Error.ServiceUnknown: "},
                                    startLogind,
                                    QStringLiteral("Suspend False")},
                    UnavailableCase{"Lock",
                                    [] { return Platform::ScreenLocker::lock(); },
                                    true,
                                    {login1},
                                    {"GetSessionByPID on org.freedesktop.login1: org.freedesktop.DBus.Error.ServiceUnknown: "},
                                    startLogind,
                                    QStringLiteral("Lock")},
                    UnavailableCase{"Wake",
                                    [] { return Platform::DisplayWaker::wake(); },
                                    false,
                                    {freedesktopScreenSaver, gnomeScreenSaver},
                                    {"SimulateUserActivity on org.freedesktop.ScreenSaver: org.freedesktop.DBus.Error.ServiceUnknown: ",
                                     "SimulateUserActivity on org.gnome.ScreenSaver: org.freedesktop.DBus.Error.ServiceUnknown: "},
                                    startGnomeScreenSaver,
                                    QStringLiteral("SimulateUserActivity")}),
    [](const testing::TestParamInfo<UnavailableCase> &info) { return info.param.name; });
