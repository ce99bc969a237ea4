#pragma once

#include <QCoro/QCoroTask>

namespace Platform {

// Locks the screen of our own login session at once, through logind.
class ScreenLocker
{
public:
    // The session is XDG_SESSION_ID's, else the one logind finds for our process. Throws
    // SystemActionError when logind is missing, knows no such session or refuses.
    static QCoro::Task<> lock();
};

} // namespace Platform
