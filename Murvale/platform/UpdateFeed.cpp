#include "UpdateFeed.h"

#include "BuildConfig.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QScopeGuard>
#include <QXmlStreamReader>

#include <QCoro/QCoroNetworkReply>

#include <memory>

namespace Platform {

namespace {

// A release page the user may be sent to: only a well-formed http(s) address with a host.
QUrl webPage(const QString &text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    const bool web = url.scheme() == u"https" || url.scheme() == u"http";
    return url.isValid() && web && !url.host().isEmpty() ? url : QUrl();
}

// A plain dotted number such as "1.2.10"; null for anything else ("1.2-beta", "").
QVersionNumber versionNumber(const QString &text)
{
    const QString trimmed = text.trimmed();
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
    const auto take = [reply, download, limit = settings.maximumSize] {
        download->body += reply->readAll();
        if (download->body.size() > limit && !download->tooLarge) {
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
        throw UpdateFeedError(tr("The update feed is larger than %1 KiB; it was not read.").arg(settings.maximumSize / 1024));
    }
    if (reply->error() != QNetworkReply::NoError) {
        throw UpdateFeedError(describeFailure(*reply));
    }
    co_return parse(download->body);
}

UpdateInfo UpdateFeed::parse(const QByteArray &feed)
{
    QXmlStreamReader xml(feed);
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
