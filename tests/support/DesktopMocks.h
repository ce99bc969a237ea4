#pragma once

#include "DBusSandbox.h"

#include <memory>

namespace TestSupport {

// Which reads a portal's Settings interface offers: ReadOne from version 2 on; version 1
// (xdg-desktop-portal 1.16, Debian 12's) has only Read, whose value is wrapped in one more variant.
enum class PortalSettingsVersion { one, two };

// The XDG desktop portal on the session bus, whose Settings interface answers the appearance's
// color-scheme with `scheme` (1 dark, 0 no preference, 2 light).
std::unique_ptr<DBusMock> startPortal(uint scheme, PortalSettingsVersion version = PortalSettingsVersion::two);
// The portal's SettingChanged signal (the reads keep their first answer).
void emitPortalSettingChanged(const QString &settingNamespace, const QString &key, uint value);

// iio-sensor-proxy on the stand-in system bus with an ambient light sensor at `lightLevel` lux.
std::unique_ptr<DBusMock> startLightProxy(double lightLevel);
// Sets the proxy's level; the proxy tells its claimants.
void setLightProxyLevel(double lightLevel);

// logind's PrepareForSleep around a sleep, sent from the mock that owns `sender` (logind's name,
// or another one to play an impostor).
void emitPrepareForSleep(bool sleeping, const QString &sender = QStringLiteral("org.freedesktop.login1"));
// logind's PrepareForSleep, returning once it has reached the receivers in this process; false
// when it never came.
bool sendPrepareForSleep(bool sleeping);

// logind with a session of ours (for the lock) on the stand-in system bus, and GNOME's
// screensaver on the session bus: what the commands act on, recording every call.
class DesktopServices
{
public:
    DesktopServices();
    ~DesktopServices();

    void startLogind();
    void stopLogind() { m_logind.reset(); }

    DBusMock &logind() { return *m_logind; }
    DBusMock &screensaver() { return *m_screensaver; }

private:
    std::unique_ptr<DBusMock> m_logind;
    std::unique_ptr<DBusMock> m_screensaver;
};

} // namespace TestSupport
