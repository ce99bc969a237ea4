#pragma once

#include <QCoro/QCoroTask>

namespace Platform {

// Puts the computer to sleep through logind.
class SystemSleep
{
public:
    // Returns once logind has taken the request; throws SystemActionError when logind is
    // missing or refuses (no interactive authorization is asked for).
    static QCoro::Task<> suspend();
};

} // namespace Platform
