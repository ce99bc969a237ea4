/*
 * Makes GoogleTest print Qt values readably: QString and QByteArray as quoted text, and QSize and
 * QRect through stream operators.
 */
#pragma once

#include <QByteArray>
#include <QRect>
#include <QSize>
#include <QString>

#include <ostream>

// Readable GoogleTest failure messages for Qt's text types.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QByteArray &bytes, std::ostream *out)
{
    *out << '"' << bytes.toStdString() << '"';
}

inline std::ostream &operator<<(std::ostream &out, const QSize &size)
{
    return out << size.width() << 'x' << size.height();
}

inline std::ostream &operator<<(std::ostream &out, const QRect &rect)
{
    // Example: a 10 by 20 rect at x 3, y 4 prints as 10x20+3+4.
    return out << rect.size() << '+' << rect.x() << '+' << rect.y();
}
