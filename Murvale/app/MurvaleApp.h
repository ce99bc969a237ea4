#pragma once

#include "MQTTService.h"

#include <QObject>
#include <QPointer>

#include "Coroutines.h"

#include <memory>

class AppDelegate;
class CheckForUpdatesView;
class MenuContentView;
class QSystemTrayIcon;
class SettingsWindow;
class SystemSleepObserver;
class UpdaterController;

namespace Platform {
class ApplicationService;
class TerminationSignals;
}

// The program: its delegate, its update controller, the tray icon whose image follows the
// connection status, the tray menu, the settings window, and the ways the program ends (Quit, SIGTERM, SIGINT, SIGHUP, the
// session manager), which all wait for the delegate's disconnect.
class MurvaleApp : public QObject
{
    Q_OBJECT

public:
    // `applicationService` tells when the program is started again. The update controller starts
    // its updater at once.
    explicit MurvaleApp(Platform::ApplicationService *applicationService, QObject *parent = nullptr);
    ~MurvaleApp() override;

    // Makes the delegate, shows the tray icon and its menu and makes the launch decision, all at
    // once: only the connect waits for the keyring.
    void launch();

    // None until launched.
    AppDelegate *appDelegate() const { return m_appDelegate; }
    // None until the window is first wanted.
    SettingsWindow *settingsWindow() const { return m_settingsWindow.get(); }
    QSystemTrayIcon *trayIcon() const { return m_trayIcon; }
    MenuContentView *menuContentView() const { return m_menuContentView; }
    UpdaterController *updaterController() const { return m_updaterController; }

Q_SIGNALS:
    // The delegate exists and the launch decision is made.
    void launched();

protected:
    // Every request to end the program comes to the application as a quit event.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void didLoad();
    void showStatus();
    // Says that there is no tray only once none has come for a while, and when one comes.
    void awaitSystemTray();
    void onActivated();
    void presentSettingsWindow();
    // Gives the settings window its form, once the delegate and the menu exist.
    void furnishSettingsWindow();

    UpdaterController *m_updaterController;
    CheckForUpdatesView *m_checkForUpdates;
    std::unique_ptr<SettingsWindow> m_settingsWindow;
    QSystemTrayIcon *m_trayIcon;
    Platform::TerminationSignals *m_terminationSignals;
    AppDelegate *m_appDelegate = nullptr;
    MenuContentView *m_menuContentView = nullptr;
    SystemSleepObserver *m_sleepObserver = nullptr;
};
