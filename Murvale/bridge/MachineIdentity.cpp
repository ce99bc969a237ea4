/*
 * Derives the names that identify this computer: a display name from the localized host name, a
 * topic-safe slug of it, the topic prefix and the MQTT client identifier. machineName and
 * machineIdentifier are computed once per process in function-local statics. Every topic and the
 * client identifier build on the slug, so they stay the same for the life of the process.
 */
#include "MachineIdentity.h"

#include "ApplicationId.h"
#include "MachineInfo.h"
#include "Transliteration.h"

#include <QStringList>

#include <algorithm>

namespace {

bool isAllowed(QChar c)
{
    const char16_t u = c.unicode();
    // Upper-case letters are accepted here but never arrive, since both paths in slugified
    // lower-case the text first.
    return (u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || u == u'-';
}

} // namespace

const QString &machineName()
{
    static const QString name = machineNameFrom(Platform::localizedHostName());
    return name;
}

const QString &machineIdentifier()
{
    static const QString identifier = machineIdentifierFrom(machineName());
    return identifier;
}

QString machineNameFrom(const QString &localizedName)
{
    return localizedName.isEmpty() ? QStringLiteral("Unknown Murvale Machine Name") : localizedName;
}

QString machineIdentifierFrom(const QString &machineName)
{
    return slugified(machineName).value_or(QStringLiteral("unknown-murvale-machine-name"));
}

std::optional<QString> slugified(const QString &text)
{
    // The transform leaves ASCII as it is but for lower-casing, and most machine names are ASCII:
    // those keep ICU's rule tables (megabytes) out of the program's memory.
    const bool ascii = std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
    const auto latin = ascii ? std::optional(text.toLower()) : Platform::transliterated(text, QStringLiteral("Any-Latin; Latin-ASCII; Lower;"));
    if (!latin) {
        return std::nullopt;
    }
    // Example: "Work PC 2" lowers to "work pc 2", splits at the spaces into work, pc and 2, and
    // joins to "work-pc-2".
    QStringList pieces;
    QString piece;
    for (const QChar c : *latin) {
        if (isAllowed(c)) {
            piece += c;
        } else if (!piece.isEmpty()) {
            pieces += std::exchange(piece, {});
        }
    }
    if (!piece.isEmpty()) {
        pieces += piece;
    }
    // Empty text, or text of only spaces and punctuation, leaves no pieces, and
    // machineIdentifierFrom then falls back to its fixed identifier.
    if (pieces.isEmpty()) {
        return std::nullopt;
    }
    return pieces.join(u'-');
}

QString fullTopic(QStringView topicName)
{
    return QStringLiteral("murvale/") + machineIdentifier() + u'/' + topicName.toString();
}

QString clientIdentifier(const QString &machineIdPath)
{
    QString identifier = Platform::applicationId() + u'-' + machineIdentifier();
    if (const QString digest = Platform::machineIdDigest(machineIdPath); !digest.isEmpty()) {
        identifier += u'-' + digest;
    }
    return identifier;
}
