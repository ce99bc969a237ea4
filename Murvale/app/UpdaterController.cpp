/*
 * Creates the one Updater as a child, gives it the built-in feed address and the built version,
 * and starts it so that checks can be asked for.
 */
#include "UpdaterController.h"

#include "BuildConfig.h"
#include "Updater.h"

namespace {

Platform::UpdateFeed::Settings builtInFeed()
{
    Platform::UpdateFeed::Settings feed;
    feed.url = QUrl(QStringLiteral(MURVALE_UPDATE_FEED_URL));
    return feed;
}

} // namespace

UpdaterController::UpdaterController(QObject *parent)
    : QObject(parent)
    , m_updater(new Updater(builtInFeed(), QVersionNumber::fromString(QStringLiteral(MURVALE_VERSION)), this))
{
    m_updater->start();
}
