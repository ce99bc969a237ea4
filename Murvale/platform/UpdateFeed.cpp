#include "UpdateFeed.h"

#include "BuildConfig.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStringDecoder>
#include <QXmlStreamReader>

#include <QCoro/QCoroNetworkReply>

#include <memory>

namespace Platform {

namespace {

// The release page that a <link> names; empty unless the user may be sent there.
QUrl webPage(const QString &text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    return UpdateFeed::isReleasePage(url) ? url : QUrl();
}

UpdateFeedError tooLarge()
{
    return UpdateFeedError(UpdateFeed::tr("The update feed is larger than %1 KiB; it was not read.").arg(UpdateFeed::maximumSize / 1024));
}

// A document type declared at the start of `markup`: one for another root element ("<!DOCTYPE
// html>") says that this is no feed at all.
UpdateFeedError documentType(QStringView markup)
{
    static const QRegularExpression rss(QStringLiteral("<!DOCTYPE\\s+rss[\\s\\[>]"));
    if (!rss.match(markup, 0, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption).hasMatch()) {
        return UpdateFeedError(UpdateFeed::tr("The update feed is not an RSS feed."));
    }
    return UpdateFeedError(UpdateFeed::tr("The update feed declares a document type, which an update feed never needs; it was not read."));
}

// Looks through the markup before the XML reader does, for what the reader would take far too
// long over: a document type, whose entities can make a small feed expand a thousandfold, and
// an element with a great many attributes, each of which the reader compares with all before it.
// It follows the lexical structure of XML (comments, CDATA sections, processing instructions and
// quoted values are passed over), so up to the first place where the text is not XML, where the
// reader stops too, it sees the tags that the reader sees.
void checkMarkup(QStringView text)
{
    qsizetype at = 0;
    // Moves past the next `end`, or to the end of the text.
    const auto skipPast = [&](QStringView end) {
        const qsizetype found = text.indexOf(end, at);
        at = found < 0 ? text.size() : found + end.size();
    };
    while ((at = text.indexOf(u'<', at)) >= 0) {
        const QStringView markup = text.sliced(at);
        if (markup.startsWith(u"<!--")) {
            at += 4;
            skipPast(u"-->");
        } else if (markup.startsWith(u"<![CDATA[")) {
            at += 9;
            skipPast(u"]]>");
        } else if (markup.startsWith(u"<?")) {
            at += 2;
            skipPast(u"?>");
        } else if (markup.startsWith(u"<!DOCTYPE")) {
            throw documentType(markup);
        } else if (markup.startsWith(u"<!")) {
            // Not XML: the reader stops here.
            return;
        } else {
            // A tag: outside its quoted values, each "=" belongs to an attribute.
            int attributes = 0;
            for (++at; at < text.size() && text[at] != u'>';) {
                const QChar character = text[at++];
                if (character == u'"' || character == u'\'') {
                    skipPast(QStringView(&character, 1));
                } else if (character == u'=' && ++attributes > UpdateFeed::maximumAttributes) {
                    throw UpdateFeedError(UpdateFeed::tr("The update feed has an element with more than %1 attributes; it was not read.")
                                              .arg(UpdateFeed::maximumAttributes));
                }
            }
        }
    }
}

// A plain dotted number such as "1.2.10"; null for anything else ("1.2-beta", "", a text
// longer than any real version).
QVersionNumber versionNumber(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.size() > UpdateFeed::maximumVersionLength) {
        return {};
    }
    qsizetype suffix = 0;
    const QVersionNumber version = QVersionNumber::fromString(trimmed, &suffix);
    return suffix == trimmed.size() ? version : QVersionNumber();
}

bool isElement(const QXmlStreamReader &xml, QStringView name, QStringView namespaceUri = {})
{
    return xml.name() == name && xml.namespaceUri() == namespaceUri;
}

// One <item>; its version is null when it names none we can read.
UpdateInfo readItem(QXmlStreamReader &xml)
{
    UpdateInfo item;
    while (xml.readNextStartElement()) {
        if (isElement(xml, u"version", UpdateFeed::updateNamespace)) {
            item.version = versionNumber(xml.readElementText());
        } else if (isElement(xml, u"link")) {
            item.pageUrl = webPage(xml.readElementText());
        } else {
            xml.skipCurrentElement();
        }
    }
    return item;
}

QString describeFailure(const QNetworkReply &reply)
{
    if (reply.error() == QNetworkReply::InsecureRedirectError) {
        return UpdateFeed::tr("The update server sent the check on to an address that is not https.");
    }
    if (reply.error() == QNetworkReply::SslHandshakeFailedError) {
        return UpdateFeed::tr("The update server's identity could not be verified: %1").arg(reply.errorString());
    }
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 400) {
        const QString reason = reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        return UpdateFeed::tr("The update server answered with the error %1 %2.").arg(status).arg(reason).simplified();
    }
    return UpdateFeed::tr("The update server could not be reached: %1").arg(reply.errorString());
}

} // namespace

UpdateFeed::UpdateFeed(Settings settings, QObject *parent)
    : QObject(parent)
    , m_settings(std::move(settings))
{
}

UpdateFeed::~UpdateFeed()
{
    if (!m_network) {
        return;
    }
    // A fetch under way ends now, as failed, rather than running on to its time bound.
    const QList<QNetworkReply *> replies = m_network->findChildren<QNetworkReply *>();
    for (QNetworkReply *reply : replies) {
        reply->abort();
    }
}

QCoro::Task<UpdateInfo> UpdateFeed::fetch()
{
    // Only what this frame holds is used after the wait: the feed may be gone by then.
    const Settings settings = m_settings;
    // Made at the first check, not at start: most runs never check.
    if (!m_network) {
        m_network.reset(new QNetworkAccessManager, [](QNetworkAccessManager *network) { network->deleteLater(); });
        m_network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    }
    const std::shared_ptr<QNetworkAccessManager> network = m_network;
    if (!settings.url.isValid() || settings.url.scheme() != u"https") {
        throw UpdateFeedError(tr("The update feed's address is not an https address: \"%1\".").arg(settings.url.toDisplayString()));
    }

    QNetworkRequest request(settings.url);
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Murvale/" MURVALE_VERSION));
    if (settings.sslConfiguration) {
        request.setSslConfiguration(*settings.sslConfiguration);
    }
    // The reply lives as long as the manager this frame holds; it goes with the frame.
    QNetworkReply *const reply = network->get(request);
    const auto release = qScopeGuard([reply] { reply->deleteLater(); });

    // Read as it arrives, so that a feed beyond the bound is never held in full.
    struct Download {
        QByteArray body;
        bool tooLarge = false;
    };
    const auto download = std::make_shared<Download>();
    const auto take = [reply, download] {
        download->body += reply->readAll();
        if (download->body.size() > maximumSize && !download->tooLarge) {
            download->tooLarge = true;
            reply->abort();
        }
    };
    connect(reply, &QNetworkReply::readyRead, reply, take);

    const bool finished = co_await qCoro(reply).waitForFinished(settings.timeout);
    if (!finished) {
        reply->abort();
        throw UpdateFeedError(tr("The update server did not answer in time."));
    }
    if (!download->tooLarge && reply->error() == QNetworkReply::NoError) {
        take();
    }
    if (download->tooLarge) {
        throw tooLarge();
    }
    if (reply->error() != QNetworkReply::NoError) {
        throw UpdateFeedError(describeFailure(*reply));
    }
    co_return parse(download->body);
}

bool UpdateFeed::isReleasePage(const QUrl &url)
{
    // The feed comes authenticated; so must the page it sends the user to.
    return url.isValid() && url.scheme() == u"https" && !url.host().isEmpty();
}

UpdateInfo UpdateFeed::parse(const QByteArray &feed)
{
    if (feed.size() > maximumSize) {
        throw tooLarge();
    }
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decode(feed);
    if (decode.hasError()) {
        throw UpdateFeedError(tr("The update feed is not UTF-8 text."));
    }
    checkMarkup(text);
    // Given text, the reader reads what was checked, whatever encoding the feed declares.
    QXmlStreamReader xml(text);
    if (xml.readNextStartElement() && !isElement(xml, u"rss")) {
        throw UpdateFeedError(tr("The update feed is not an RSS feed."));
    }
    UpdateInfo newest;
    QUrl channelPage;
    while (xml.readNextStartElement()) {
        if (!isElement(xml, u"channel")) {
            xml.skipCurrentElement();
            continue;
        }
        while (xml.readNextStartElement()) {
            if (isElement(xml, u"item")) {
                const UpdateInfo item = readItem(xml);
                if (!item.version.isNull() && (newest.version.isNull() || QVersionNumber::compare(item.version.normalized(), newest.version.normalized()) > 0)) {
                    newest = item;
                }
            } else if (isElement(xml, u"link")) {
                channelPage = webPage(xml.readElementText());
            } else {
                xml.skipCurrentElement();
            }
        }
    }
    // Read to the end, so that anything broken after the items shows too.
    while (!xml.atEnd()) {
        xml.readNext();
    }
    if (xml.hasError()) {
        throw UpdateFeedError(tr("The update feed is not valid XML (line %1: %2).").arg(xml.lineNumber()).arg(xml.errorString()));
    }
    if (newest.version.isNull()) {
        throw UpdateFeedError(tr("The update feed names no version."));
    }
    if (newest.pageUrl.isEmpty()) {
        newest.pageUrl = channelPage;
    }
    return newest;
}

} // namespace Platform
