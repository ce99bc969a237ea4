/*
 * Keeps a copy of the updater's canCheckForUpdates value and emits only when that value changes.
 */
#include "CheckForUpdatesViewModel.h"

#include "Updater.h"

CheckForUpdatesViewModel::CheckForUpdatesViewModel(Updater *updater, QObject *parent)
    : QObject(parent)
{
    connect(updater, &Updater::canCheckForUpdatesChanged, this, &CheckForUpdatesViewModel::setCanCheckForUpdates);
    // Connected before reading, so no change is missed; from the initial false, a true value emits
    // once.
    setCanCheckForUpdates(updater->canCheckForUpdates());
}

void CheckForUpdatesViewModel::setCanCheckForUpdates(bool canCheckForUpdates)
{
    if (m_canCheckForUpdates != canCheckForUpdates) {
        m_canCheckForUpdates = canCheckForUpdates;
        Q_EMIT canCheckForUpdatesChanged(canCheckForUpdates);
    }
}
