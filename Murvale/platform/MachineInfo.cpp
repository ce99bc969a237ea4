/*
 * Reads the computer's display name from machine-info, falling back to the host name, and derives
 * a short digest of machine-id.
 */
#include "MachineInfo.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSysInfo>

namespace Platform {

namespace {

// machine-info is an environment-style file: VALUE, "VALUE" or 'VALUE', with backslash escapes.
QString unquoted(QStringView value)
{
    QString result;
    QChar quote;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (quote.isNull() && (c == u'"' || c == u'\'')) {
            quote = c;
        } else if (!quote.isNull() && c == quote) {
            quote = QChar();
        } else if (c == u'\\' && quote != u'\'' && i + 1 < value.size()) {
            result += value[++i];
        } else {
            result += c;
        }
    }
    return result;
}

QString prettyHostName(const QString &machineInfoPath)
{
    QFile file(machineInfoPath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return {};
    }
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(u"PRETTY_HOSTNAME=")) {
            // 16 is the length of "PRETTY_HOSTNAME="; the first such line wins, and a value that
            // unquotes to blanks gives empty, so the host name is used.
            return unquoted(QStringView(line).mid(16)).trimmed();
        }
    }
    return {};
}

} // namespace

QString localizedHostName(const QString &machineInfoPath)
{
    const QString pretty = prettyHostName(machineInfoPath);
    return pretty.isEmpty() ? QSysInfo::machineHostName() : pretty;
}

QString machineIdDigest(const QString &machineIdPath)
{
    QFile file(machineIdPath);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray contents = file.readAll();
    if (contents.isEmpty()) {
        return {};
    }
    // Of the 64 hex digits of SHA-256, the first 8 are kept; the bytes are hashed as read,
    // trailing newline included.
    return QString::fromLatin1(QCryptographicHash::hash(contents, QCryptographicHash::Sha256).toHex().left(8));
}

} // namespace Platform
