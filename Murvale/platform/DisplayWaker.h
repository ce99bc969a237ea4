#pragma once

#include <QCoro/QCoroTask>

namespace Platform {

// Wakes the displays by declaring user activity to the desktop's screen saver.
class DisplayWaker
{
public:
    // Tries org.freedesktop.ScreenSaver (KDE and others), then GNOME Shell's own screen saver,
    // which GNOME needs: its org.freedesktop.ScreenSaver only handles inhibitions. Throws
    // SystemActionError naming both errors when neither takes the call.
    static QCoro::Task<> wake();
};

} // namespace Platform
