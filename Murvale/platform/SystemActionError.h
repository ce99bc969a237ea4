#pragma once

#include <stdexcept>

namespace Platform {

// A system action the desktop refused or could not serve; what() names the D-Bus error (name
// and message) so the caller can log it once.
class SystemActionError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

} // namespace Platform
