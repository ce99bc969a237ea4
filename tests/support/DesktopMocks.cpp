#include "DesktopMocks.h"

#include "MockControl.h"

#include <QDBusVariant>

namespace TestSupport {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString portalSettings = QStringLiteral("org.freedesktop.portal.Settings");

} // namespace

std::unique_ptr<DBusMock> startPortal(uint scheme)
{
    auto portal = DBusMock::plain(portalService, portalPath, portalSettings, DBusMock::Bus::session);
    callMock(QDBusConnection::sessionBus(), portalService, portalPath, QStringLiteral("AddMethod"),
             {QString(), QStringLiteral("ReadOne"), QStringLiteral("ss"), QStringLiteral("v"), QStringLiteral("ret = dbus.UInt32(%1)").arg(scheme)});
    return portal;
}

void emitPortalSettingChanged(const QString &settingNamespace, const QString &key, uint value)
{
    callMock(QDBusConnection::sessionBus(), portalService, portalPath, QStringLiteral("EmitSignal"),
             {portalSettings, QStringLiteral("SettingChanged"), QStringLiteral("ssv"), QVariantList{settingNamespace, key, value}});
}

std::unique_ptr<DBusMock> startLightProxy(double lightLevel)
{
    const QString parameters = QStringLiteral(R"({"has_ambient_light": true, "light_level": %1})").arg(lightLevel);
    return DBusMock::fromTemplate(QStringLiteral("iio-sensors-proxy"), QStringLiteral("net.hadess.SensorProxy"), DBusMock::Bus::system, parameters);
}

void setLightProxyLevel(double lightLevel)
{
    callMock(QDBusConnection::systemBus(), QStringLiteral("net.hadess.SensorProxy"), QStringLiteral("/net/hadess/SensorProxy"),
             QStringLiteral("SetInternalProperty"),
             {QStringLiteral("net.hadess.SensorProxy"), QStringLiteral("LightLevel"), QVariant::fromValue(QDBusVariant(lightLevel))});
}

void emitPrepareForSleep(bool sleeping, const QString &sender)
{
    callMock(QDBusConnection::systemBus(), sender, QStringLiteral("/org/freedesktop/login1"), QStringLiteral("EmitSignal"),
             {QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), QStringLiteral("b"), QVariantList{sleeping}});
}

} // namespace TestSupport
