/*
 * Starts python3-dbusmock services that stand in for desktop services on the sandbox buses (the
 * portal's Settings, iio-sensor-proxy, logind and GNOME's screensaver) and drives them through
 * callMock on each mock's control interface. Each mock has to be started first, because callMock
 * addresses the bus name that the mock owns. DesktopServices ties logind's session "c1" to the
 * XDG_SESSION_ID it sets, so code in the test process finds that session as its own.
 */
#include "DesktopMocks.h"

#include "MockControl.h"
#include "SleepMonitor.h"

#include <QDBusVariant>

#include <unistd.h>

namespace TestSupport {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString portalSettings = QStringLiteral("org.freedesktop.portal.Settings");

} // namespace

std::unique_ptr<DBusMock> startPortal(uint scheme, PortalSettingsVersion version)
{
    auto portal = DBusMock::plain(portalService, portalPath, portalSettings, DBusMock::Bus::session);
    // ReadOne's reply is a single variant around the uint32, so scheme 1 answers <uint32 1>.
    if (version == PortalSettingsVersion::two) {
        callMock(QDBusConnection::sessionBus(), portalService, portalPath, QStringLiteral("AddMethod"),
                 {QString(), QStringLiteral("ReadOne"), QStringLiteral("ss"), QStringLiteral("v"), QStringLiteral("ret = dbus.UInt32(%1)").arg(scheme)});
    } else {
        // <<uint32 scheme>>: the uint32 goes in a variant of its own inside the reply's.
        callMock(QDBusConnection::sessionBus(), portalService, portalPath, QStringLiteral("AddMethod"),
                 {QString(), QStringLiteral("Read"), QStringLiteral("ss"), QStringLiteral("v"),
                  QStringLiteral("ret = dbus.UInt32(%1, variant_level=2)").arg(scheme)});
    }
    return portal;
}

void emitPortalSettingChanged(const QString &settingNamespace, const QString &key, uint value)
{
    // The value goes into the signal's variant argument, so the signal carries (namespace, key,
    // <uint32 value>).
    callMock(QDBusConnection::sessionBus(), portalService, portalPath, QStringLiteral("EmitSignal"),
             {portalSettings, QStringLiteral("SettingChanged"), QStringLiteral("ssv"), QVariantList{settingNamespace, key, value}});
}

std::unique_ptr<DBusMock> startLightProxy(double lightLevel)
{
    // For lightLevel 300 this gives {"has_ambient_light": true, "light_level": 300}.
    const QString parameters = QStringLiteral(R"({"has_ambient_light": true, "light_level": %1})").arg(lightLevel);
    return DBusMock::fromTemplate(QStringLiteral("iio-sensors-proxy"), QStringLiteral("net.hadess.SensorProxy"), DBusMock::Bus::system, parameters);
}

void setLightProxyLevel(double lightLevel)
{
    // The level is wrapped in QDBusVariant so that the mock receives it as a D-Bus variant.
    callMock(QDBusConnection::systemBus(), QStringLiteral("net.hadess.SensorProxy"), QStringLiteral("/net/hadess/SensorProxy"),
             QStringLiteral("SetInternalProperty"),
             {QStringLiteral("net.hadess.SensorProxy"), QStringLiteral("LightLevel"), QVariant::fromValue(QDBusVariant(lightLevel))});
}

void emitPrepareForSleep(bool sleeping, const QString &sender)
{
    // Any mock that owns `sender` and serves /org/freedesktop/login1 can send this, so an impostor
    // needs a mock of its own on that path.
    callMock(QDBusConnection::systemBus(), sender, QStringLiteral("/org/freedesktop/login1"), QStringLiteral("EmitSignal"),
             {QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), QStringLiteral("b"), QVariantList{sleeping}});
}

bool sendPrepareForSleep(bool sleeping)
{
    bool seen = false;
    // The witness is connected before the signal is sent, so the signal cannot arrive unobserved;
    // the result is waitUntil's answer within its default bound.
    Platform::SleepMonitor witness;
    QObject::connect(&witness, sleeping ? &Platform::SleepMonitor::aboutToSleep : &Platform::SleepMonitor::wokeUp, [&] { seen = true; });
    emitPrepareForSleep(sleeping);
    return waitUntil([&] { return seen; });
}

DesktopServices::DesktopServices()
{
    // Logind is started first so that session "c1" exists before XDG_SESSION_ID names it.
    startLogind();
    m_screensaver = DBusMock::fromTemplate(QStringLiteral("gnome_screensaver"), QStringLiteral("org.gnome.ScreenSaver"), DBusMock::Bus::session);
    qputenv("XDG_SESSION_ID", "c1");
}

DesktopServices::~DesktopServices()
{
    // Unset so that a later test without these services does not inherit the session ID.
    qunsetenv("XDG_SESSION_ID");
}

void DesktopServices::startLogind()
{
    // Also used to restart logind after stopLogind(); each start re-adds session "c1" for the test
    // process's uid, because the new mock begins empty.
    m_logind = DBusMock::fromTemplate(QStringLiteral("logind"), QStringLiteral("org.freedesktop.login1"), DBusMock::Bus::system);
    callMock(QDBusConnection::systemBus(), QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"), QStringLiteral("AddSession"),
             {QStringLiteral("c1"), QStringLiteral("seat0"), uint(::getuid()), QStringLiteral("tester"), true});
}

} // namespace TestSupport
