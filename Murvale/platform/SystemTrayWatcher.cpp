#include "SystemTrayWatcher.h"

#include <QGuiApplication>
#include <qpa/qplatformnativeinterface.h>

namespace Platform {

SystemTrayWatcher::SystemTrayWatcher(QObject *parent)
    : QObject(parent)
{
    // The X11 platform plugin's own signal, which Qt's tray icon follows too; by name, as it is
    // not part of any class that we could include.
    QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
    if (native && native->metaObject()->indexOfSignal("systemTrayWindowChanged(QScreen*)") >= 0) {
        connect(native, SIGNAL(systemTrayWindowChanged(QScreen*)), this, SIGNAL(trayChanged()));
    }
}

} // namespace Platform
