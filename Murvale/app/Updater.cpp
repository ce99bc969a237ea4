#include "Updater.h"

#include "Logging.h"
#include "UpdateDialog.h"

Updater::Updater(Platform::UpdateFeed::Settings feed, QVersionNumber currentVersion, QObject *parent)
    : QObject(parent)
    , m_feed(new Platform::UpdateFeed(std::move(feed), this))
    , m_currentVersion(std::move(currentVersion))
{
}

Updater::~Updater()
{
    delete m_dialog;
}

void Updater::start()
{
    setState(true, m_checking);
}

bool Updater::canCheckForUpdates() const
{
    return m_started && !m_checking && !m_feed->settings().url.isEmpty();
}

void Updater::checkForUpdates()
{
    if (!canCheckForUpdates()) {
        return;
    }
    setState(m_started, true);
    check();
}

QCoro::Task<> Updater::check()
{
    const QPointer<Updater> self(this);
    const auto log = Platform::Logging::systemLogger("Updater");
    std::optional<Platform::UpdateInfo> update;
    QString failure;
    try {
        update = co_await m_feed->fetch();
    } catch (const Platform::UpdateFeedError &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!self) {
        co_return;
    }
    if (!update) {
        log->error("Update check failed: {}", failure);
        dialog()->showFailure(failure);
    } else if (QVersionNumber::compare(update->version.normalized(), m_currentVersion.normalized()) > 0) {
        log->info("Version {} is available (this is {})", update->version.toString(), m_currentVersion.toString());
        dialog()->showAvailable(*update, m_currentVersion);
    } else {
        log->info("Version {} is up to date", m_currentVersion.toString());
        dialog()->showUpToDate(m_currentVersion);
    }
    setState(m_started, false);
}

void Updater::setState(bool started, bool checking)
{
    const bool could = canCheckForUpdates();
    m_started = started;
    m_checking = checking;
    if (canCheckForUpdates() != could) {
        Q_EMIT canCheckForUpdatesChanged(canCheckForUpdates());
    }
}

UpdateDialog *Updater::dialog()
{
    if (!m_dialog) {
        m_dialog = new UpdateDialog;
    }
    return m_dialog;
}
