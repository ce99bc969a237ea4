#pragma once

#include "MQTTService.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <optional>

class AppDelegate;
class QAction;
class QLabel;
class QWidgetAction;
class QMenu;

// The tray menu: the status (cannot be chosen), the reason of an error and when the next
// attempt comes, "Settings…", the update check, "Quit" (Ctrl+Q, also while the menu is open). Follows the delegate's app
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

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void update();
    // Wraps the reason to lines of readable length that keep the menu within the screen.
    void fitReason();

    QPointer<AppDelegate> m_appDelegate;
    const std::unique_ptr<QMenu> m_menu;
    QAction *m_statusRow;
    QWidgetAction *m_errorLine;
    QLabel *m_errorLabel;
    QAction *m_quit;
    // The status shown last, and whether the service's own attempts went on then.
    std::optional<MQTTService::Status> m_lastStatus;
    bool m_retrying = false;
    // Counts down to the next attempt while the menu is open.
    QTimer m_countdown;
};
