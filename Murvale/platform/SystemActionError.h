#pragma once

#include <stdexcept>

namespace Platform {

class SystemActionError : public std::runtime_error { using std::runtime_error::runtime_error; };

} // namespace Platform
