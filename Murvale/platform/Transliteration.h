#pragma once

#include <QString>

#include <optional>

namespace Platform {

// Applies an ICU transform (for example "Any-Latin; Latin-ASCII; Lower;") in the forward
// direction; none when the transform cannot be created.
std::optional<QString> transliterated(const QString &text, const QString &transformId);

} // namespace Platform
