#pragma once

#include <QMetaType>

namespace Platform {

// The desktop's effective appearance.
enum class Appearance { light, dark };

} // namespace Platform
