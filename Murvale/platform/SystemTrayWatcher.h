#pragma once

#include <QObject>

namespace Platform {

// Tells when a system tray of the X11 kind (XEmbed, as the Xfce panel offers) appears on the
// display or goes: desktops often start their panel after the programs of the session. Qt docks a
// tray icon there by itself; this only tells. Nothing is ever told on other platforms.
class SystemTrayWatcher : public QObject
{
    Q_OBJECT

public:
    explicit SystemTrayWatcher(QObject *parent = nullptr);

    // Whether the platform tells of trays coming and going at all (X11 does; offscreen and
    // Wayland do not, and a tray absent there at start never comes).
    static bool canTell();

Q_SIGNALS:
    void trayChanged();
};

} // namespace Platform
