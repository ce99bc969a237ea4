#pragma once

#include <QString>

#include <optional>

namespace Platform {

// Applies an ICU transform (for example "Any-Latin; Latin-ASCII; Lower;") in the forward
// direction; none when the transform cannot be created. Frees all of ICU's caches afterwards, so
// call it on the main thread, with no ICU object of the caller's open.
std::optional<QString> transliterated(const QString &text, const QString &transformId);

} // namespace Platform
