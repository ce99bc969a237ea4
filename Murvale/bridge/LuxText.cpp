/*
 * Writes a double with std::to_chars, choosing fixed or scientific form by its magnitude, after
 * handling nan and the infinities apart.
 */
#include "LuxText.h"

#include <array>
#include <charconv>
#include <cmath>

QString luxText(double lux)
{
    if (std::isnan(lux)) {
        return QStringLiteral("nan");
    }
    if (std::isinf(lux)) {
        return lux < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    }
    const double magnitude = std::fabs(lux);
    // Zero stays in fixed form, so 0.0 and -0.0 come out as "0.0" and "-0.0" rather than in
    // exponent form.
    const bool exponent = (magnitude != 0.0 && magnitude < 1e-4) || magnitude > 1e15;
    // Without a precision, to_chars writes the shortest text that reads back exactly.
    std::array<char, 32> buffer;
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), lux,
                                      exponent ? std::chars_format::scientific : std::chars_format::fixed);
    QString text = QString::fromLatin1(buffer.data(), result.ptr - buffer.data());
    // Fixed form writes whole numbers without a point, so 250 becomes "250" and then "250.0".
    if (!exponent && !text.contains(u'.')) {
        text += QStringLiteral(".0");
    }
    return text;
}
