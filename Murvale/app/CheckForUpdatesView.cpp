/*
 * Wires a menu action to the updater: whether it is enabled follows the view model, and each
 * trigger calls checkForUpdates.
 */
#include "CheckForUpdatesView.h"

#include "CheckForUpdatesViewModel.h"
#include "Updater.h"

CheckForUpdatesView::CheckForUpdatesView(Updater *updater, QObject *parent)
    : QAction(tr("Check for Updates\u2026"), parent)
    , m_checkForUpdatesViewModel(new CheckForUpdatesViewModel(updater, this))
{
    // Set once now, since the view model signals only on later changes.
    setEnabled(m_checkForUpdatesViewModel->canCheckForUpdates());
    connect(m_checkForUpdatesViewModel, &CheckForUpdatesViewModel::canCheckForUpdatesChanged, this, &QAction::setEnabled);
    connect(this, &QAction::triggered, updater, &Updater::checkForUpdates);
}
