#include "SystemTrayWatcher.h"

#include <QGuiApplication>
#include <qpa/qplatformnativeinterface.h>

namespace Platform {

namespace {

// The X11 platform plugin's own signal, which Qt's tray icon follows too; by name, as it is not
// part of any class that we could include.
constexpr char traySignal[] = "systemTrayWindowChanged(QScreen*)";

} // namespace

SystemTrayWatcher::SystemTrayWatcher(QObject *parent)
    : QObject(parent)
{
    if (canTell()) {
        connect(QGuiApplication::platformNativeInterface(), SIGNAL(systemTrayWindowChanged(QScreen*)), this, SIGNAL(trayChanged()));
    }
}

bool SystemTrayWatcher::canTell()
{
    const QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
    return native && native->metaObject()->indexOfSignal(traySignal) >= 0;
}

} // namespace Platform
