#pragma once

#include <QString>

namespace Platform {

// The reverse-DNS application id fixed at build time; "Murvale" when the build left it empty.
QString applicationId();

} // namespace Platform
