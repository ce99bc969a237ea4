#pragma once

#include "Coroutines.h"
#include "UpdateFeed.h"

#include <QObject>
#include <QPointer>
#include <QVersionNumber>

#include <functional>

class UpdateDialog;

// Checks the update feed for a newer version when asked and tells the user what it found in
// a dialog of its own. Nothing is downloaded or run: a newer version is offered as a page to
// open in the browser. It never checks by itself.
class Updater : public QObject
{
    Q_OBJECT
    // True when a check may be started now: started, a feed is set and no check is running.
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)

public:
    // Fetches the feed and reads its newest release; fails by throwing.
    using FetchFeed = std::function<QCoro::Task<Platform::UpdateInfo>()>;

    // Checks the feed that `feed` describes; a feed without an address is no feed.
    Updater(Platform::UpdateFeed::Settings feed, QVersionNumber currentVersion, QObject *parent = nullptr);
    // Checks with `fetchFeed`; none is no feed.
    Updater(FetchFeed fetchFeed, QVersionNumber currentVersion, QObject *parent = nullptr);
    ~Updater() override;

    // Makes checks available (when a feed is set).
    void start();

    bool canCheckForUpdates() const;

    // Starts a check that finishes and presents itself; does nothing while it cannot check.
    void checkForUpdates();

Q_SIGNALS:
    void canCheckForUpdatesChanged(bool canCheckForUpdates);

private:
    QCoro::Task<> check();
    void setState(bool started, bool checking);
    UpdateDialog *dialog();

    FetchFeed m_fetchFeed;
    QVersionNumber m_currentVersion;
    bool m_started = false;
    bool m_checking = false;
    QPointer<UpdateDialog> m_dialog;
};
