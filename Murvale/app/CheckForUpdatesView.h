#pragma once

#include <QAction>

class CheckForUpdatesViewModel;

class Updater;

// The menu's "Check for Updates…" entry: enabled while the updater can check (and its menu
// or group is enabled), and starting one check each time it is chosen.
class CheckForUpdatesView : public QAction
{
    Q_OBJECT

public:
    explicit CheckForUpdatesView(Updater *updater, QObject *parent = nullptr);

    CheckForUpdatesViewModel *checkForUpdatesViewModel() const { return m_checkForUpdatesViewModel; }

private:
    CheckForUpdatesViewModel *m_checkForUpdatesViewModel;
};
