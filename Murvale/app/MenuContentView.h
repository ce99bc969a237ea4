#pragma once

#include "MQTTService.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <memory>

class AppDelegate;
class QAction;
class QLabel;
class QWidgetAction;
class QMenu;

// The tray menu: the status (cannot be chosen), the reason of an error and when the next
// attempt comes, "Settings…", the update check, "Quit" (Ctrl+Q). Follows the delegate's app
// state; acts only through the delegate and the application.
class MenuContentView : public QObject
{
    Q_OBJECT

public:
    // `checkForUpdates` is the update-check entry, placed between the second and third
    // separators; without one the menu has neither it nor its separator.
    MenuContentView(AppDelegate *appDelegate, QAction *checkForUpdates, QObject *parent = nullptr);
    ~MenuContentView() override;

    QMenu *menu() const { return m_menu.get(); }
    QAction *quitAction() const { return m_quit; }

private:
    void update();

    QPointer<AppDelegate> m_appDelegate;
    const std::unique_ptr<QMenu> m_menu;
    QAction *m_statusRow;
    QWidgetAction *m_errorLine;
    QLabel *m_errorLabel;
    QAction *m_quit;
    // Counts down to the next attempt while the menu is open.
    QTimer m_countdown;
};
