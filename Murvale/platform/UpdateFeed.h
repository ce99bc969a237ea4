#pragma once

#include "Coroutines.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringView>
#include <QSslConfiguration>
#include <QUrl>
#include <QVersionNumber>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

class QNetworkAccessManager;

namespace Platform {

// The newest release that an update feed describes.
struct UpdateInfo {
    QVersionNumber version;
    // The release's web page; empty unless UpdateFeed::isReleasePage() allows it.
    QUrl pageUrl;
};

// A failed update check; what() is a sentence for the user.
class UpdateFeedError : public std::runtime_error
{
public:
    explicit UpdateFeedError(const QString &reason)
        : std::runtime_error(reason.toStdString())
    {
    }
};

// Fetches and reads the program's update feed: an RSS 2.0 document whose items each carry a
// <murvale:version> element (namespace updateNamespace) and a <link> to the release's page.
// The item with the highest version is the newest release. Only the feed itself is fetched,
// over HTTPS with the certificate checked, within a size and a time bound. Reading it is bounded
// too, so that a hostile feed cannot hold the thread that reads it: UTF-8 only, no document type
// (and so no entities of its own), and few attributes on any element.
class UpdateFeed : public QObject
{
    Q_OBJECT

public:
    static constexpr QStringView updateNamespace{u"https://murvale.org/xmlns/update"};
    // The most a feed may hold: a few hundred releases fit.
    static constexpr qint64 maximumSize = 64 * 1024;
    // The most attributes any one element of a feed may carry.
    static constexpr int maximumAttributes = 16;
    // The longest version text read as one: longer than any real version, so a longer one is
    // no version at all (laid out in a dialog, thousands of numbers would hold it up).
    static constexpr qsizetype maximumVersionLength = 64;

    struct Settings {
        QUrl url;
        // The trusted authorities and TLS settings; the system's when empty.
        std::optional<QSslConfiguration> sslConfiguration;
        std::chrono::milliseconds timeout{15000};
    };

    explicit UpdateFeed(Settings settings, QObject *parent = nullptr);
    ~UpdateFeed() override;

    const Settings &settings() const { return m_settings; }

    // Fetches the feed and reads its newest release; throws UpdateFeedError.
    QCoro::Task<UpdateInfo> fetch();

    // Reads the newest release from a feed's bytes; throws UpdateFeedError.
    static UpdateInfo parse(const QByteArray &feed);

    // Whether the user may be sent to `url` as a release's page: a well-formed https address
    // with a host.
    static bool isReleasePage(const QUrl &url);

private:
    Settings m_settings;
    // Shared with each fetch under way, which may end after this feed is gone; none before the
    // first fetch.
    std::shared_ptr<QNetworkAccessManager> m_network;
};

} // namespace Platform
