/*
 * Runs one update check at a time, on request. checkForUpdates marks a check as running and starts
 * check, which awaits the fetch function. Whatever the fetch gives, check clears the running mark
 * before one shared dialog shows the result. The started and checking flags, together with whether
 * a fetch function exists, decide whether a check is available, and setState signals only when
 * that answer changes.
 */
#include "Updater.h"

#include "Logging.h"
#include "UpdateDialog.h"

Updater::Updater(Platform::UpdateFeed::Settings feed, QVersionNumber currentVersion, QObject *parent)
    : Updater(FetchFeed(), std::move(currentVersion), parent)
{
    // With no address, the empty function from the delegated constructor stays, so
    // canCheckForUpdates stays false and no check ever starts.
    if (!feed.url.isEmpty()) {
        // A child: it goes with the updater, which calls it only while it lives.
        auto *updateFeed = new Platform::UpdateFeed(std::move(feed), this);
        m_fetchFeed = [updateFeed] { return updateFeed->fetch(); };
    }
}

Updater::Updater(FetchFeed fetchFeed, QVersionNumber currentVersion, QObject *parent)
    : QObject(parent)
    , m_fetchFeed(std::move(fetchFeed))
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
    return m_started && !m_checking && m_fetchFeed;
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
    // The updater may be destroyed while the fetch is awaited; this guard lets the coroutine end
    // without touching it.
    const QPointer<Updater> self(this);
    const auto log = Platform::Logging::systemLogger("Updater");
    std::optional<Platform::UpdateInfo> update;
    QString failure;
    // Every way out of the fetch ends the check and is told: one left running would keep the
    // check unavailable until the program is started again.
    try {
        update = co_await m_fetchFeed();
    } catch (const Platform::UpdateFeedError &error) {
        failure = QString::fromUtf8(error.what());
    } catch (const std::bad_alloc &) {
        failure = tr("There was not enough memory to read the update feed.");
    } catch (const std::exception &error) {
        failure = tr("The check stopped on an unexpected error: %1").arg(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        failure = tr("The check stopped on an unexpected error.");
    }
    if (!self) {
        co_return;
    }
    // First, so that nothing below can keep the check unavailable.
    setState(m_started, false);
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
}

void Updater::setState(bool started, bool checking)
{
    const bool could = canCheckForUpdates();
    m_started = started;
    m_checking = checking;
    // Signals only a real change: calling start() on an updater without a feed leaves the property
    // false and emits nothing.
    if (canCheckForUpdates() != could) {
        Q_EMIT canCheckForUpdatesChanged(canCheckForUpdates());
    }
}

UpdateDialog *Updater::dialog()
{
    // The dialog deletes itself on close and the QPointer then reads null, so the next check makes
    // a new one; it has no parent, which is why the destructor deletes it.
    if (!m_dialog) {
        m_dialog = new UpdateDialog;
    }
    return m_dialog;
}
