#pragma once

#include <QByteArray>

// Update feeds made to stall or exhaust the program that reads them, each grown to about `size`
// bytes. What a compromised or mistaken update server could send.
namespace TestSupport::HostileFeeds {

inline const QByteArray rssStart = "<rss version=\"2.0\" xmlns:murvale=\"https://murvale.org/xmlns/update\"><channel>";

// One 4,000-character entity, declared in the document type and referenced again and again
// inside the opening of `element` (closed by `elementEnd`).
inline QByteArray entityReferences(qsizetype size, const QByteArray &element, const QByteArray &elementEnd)
{
    const QByteArray head = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE rss [<!ENTITY e \"" + QByteArray(4000, 'x') + "\">]>\n" + rssStart
        + "<item>" + element;
    const QByteArray tail = elementEnd + "</item></channel></rss>\n";
    QByteArray feed = head;
    const qsizetype references = (size - head.size() - tail.size()) / 3;
    feed.reserve(size);
    for (qsizetype i = 0; i < references; ++i) {
        feed += "&e;";
    }
    return feed + tail;
}

// The references inside the item's version.
inline QByteArray entityInVersion(qsizetype size)
{
    return entityReferences(size, "<murvale:version>", "</murvale:version>");
}

// The references inside the item's title, an element the reader passes over.
inline QByteArray entityInSkippedTitle(qsizetype size)
{
    return entityReferences(size, "<title>", "</title><murvale:version>2.0</murvale:version>");
}

// One item that carries as many attributes, each with its own name, as fit.
inline QByteArray attributeFlood(qsizetype size)
{
    const QByteArray tail = "><murvale:version>2.0</murvale:version></item></channel></rss>\n";
    QByteArray feed = rssStart + "<item";
    feed.reserve(size);
    for (int i = 0;; ++i) {
        const QByteArray attribute = " a" + QByteArray::number(i) + "=\"\"";
        if (feed.size() + attribute.size() + tail.size() > size) {
            break;
        }
        feed += attribute;
    }
    return feed + tail;
}

} // namespace TestSupport::HostileFeeds
