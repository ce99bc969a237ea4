#include "MurvaleApp.h"

#include "AppDelegate.h"
#include "ApplicationService.h"
#include "AppState.h"
#include "CheckForUpdatesView.h"
#include "Logging.h"
#include "LoginItem.h"
#include "MenuContentView.h"
#include "SettingsView.h"
#include "SettingsWindow.h"
#include "StatusView.h"
#include "SystemSleepObserver.h"
#include "SystemTrayWatcher.h"
#include "TerminationSignals.h"
#include "UpdaterController.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QSessionManager>
#include <QSystemTrayIcon>
#include <QTimer>

#include <chrono>

namespace {

// Long enough for a panel started with the session to come up.
constexpr std::chrono::seconds systemTrayGrace{10};

} // namespace

MurvaleApp::MurvaleApp(Platform::ApplicationService *applicationService, QObject *parent)
    : QObject(parent)
    , m_updaterController(new UpdaterController(this))
    , m_checkForUpdates(new CheckForUpdatesView(m_updaterController->updater(), this))
    , m_trayIcon(new QSystemTrayIcon(this))
    , m_terminationSignals(new Platform::TerminationSignals(this))
{
    QApplication::setQuitOnLastWindowClosed(false);
    qApp->installEventFilter(this);
    connect(m_terminationSignals, &Platform::TerminationSignals::received, qApp, &QCoreApplication::quit);
    // Autostart starts the program at login; a restored session would start a second one.
    connect(qApp, &QGuiApplication::saveStateRequest, this, [](QSessionManager &manager) { manager.setRestartHint(QSessionManager::RestartNever); });
    if (applicationService) {
        connect(applicationService, &Platform::ApplicationService::activated, this, &MurvaleApp::onActivated);
    }
}

MurvaleApp::~MurvaleApp()
{
    qApp->removeEventFilter(this);
}

void MurvaleApp::launch()
{
    didLoad();
}

void MurvaleApp::didLoad()
{
    m_appDelegate = new AppDelegate(this);
    connect(m_appDelegate, &AppDelegate::settingsWindowRequested, this, &MurvaleApp::presentSettingsWindow);
    connect(m_appDelegate, &AppDelegate::terminationConfirmed, qApp, [] { QCoreApplication::exit(0); });

    m_menuContentView = new MenuContentView(m_appDelegate, m_checkForUpdates, this);
    if (m_settingsWindow) {
        // Opened before the settings were loaded.
        furnishSettingsWindow();
    }
    m_trayIcon->setContextMenu(m_menuContentView->menu());
    // A click on the icon opens the same menu as the context click (the menu is the program's
    // whole face in the tray).
    connect(m_trayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) {
            m_menuContentView->menu()->popup(QCursor::pos());
        }
    });
    connect(m_appDelegate->mqttService(), &MQTTService::statusChanged, this, &MurvaleApp::showStatus);
    showStatus();
    // Qt's icon, shown without a tray, waits for one on X11; elsewhere none can come, and it
    // would only complain that it cannot wait.
    if (QSystemTrayIcon::isSystemTrayAvailable() || Platform::SystemTrayWatcher::canTell()) {
        m_trayIcon->show();
    }
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        awaitSystemTray();
    }

    m_sleepObserver = new SystemSleepObserver(m_appDelegate, this);
    m_appDelegate->applicationDidFinishLaunching();
    Q_EMIT launched();
}

void MurvaleApp::awaitSystemTray()
{
    // Panels often start after the programs of the session: there is no tray only if none has
    // come after a while. Qt shows the icon in one that comes.
    auto *watcher = new Platform::SystemTrayWatcher(this);
    connect(watcher, &Platform::SystemTrayWatcher::trayChanged, watcher, [watcher] {
        if (QSystemTrayIcon::isSystemTrayAvailable()) {
            Platform::Logging::systemLogger("MurvaleApp")->info("A system tray has appeared: Murvale shows its icon there");
            watcher->deleteLater();
        }
    });
    QTimer::singleShot(systemTrayGrace, watcher, [] {
        if (!QSystemTrayIcon::isSystemTrayAvailable()) {
            Platform::Logging::systemLogger("MurvaleApp")->info("No system tray: Murvale runs without an icon; start it again to open its settings");
        }
    });
}

void MurvaleApp::showStatus()
{
    const MQTTService::Status status = m_appDelegate->mqttService()->status();
    m_trayIcon->setIcon(StatusView::icon(status));
    m_trayIcon->setToolTip(QStringLiteral("Murvale: %1").arg(StatusView::statusAppearance(status).label));
}

void MurvaleApp::onActivated()
{
    if (m_appDelegate) {
        m_appDelegate->showSettingsWindow();
    } else {
        presentSettingsWindow();
    }
}

void MurvaleApp::presentSettingsWindow()
{
    // Made when first wanted: most runs connect without ever showing it.
    if (!m_settingsWindow) {
        m_settingsWindow = std::make_unique<SettingsWindow>();
        if (m_appDelegate) {
            furnishSettingsWindow();
        }
    }
    m_settingsWindow->present();
}

void MurvaleApp::furnishSettingsWindow()
{
    // The settings form acts on the delegate's one service and follows its status.
    const QPointer<AppDelegate> delegate = m_appDelegate;
    auto *settingsView = new SettingsView(
        [delegate](MQTTService::Config config) -> QCoro::Task<> {
            if (delegate) {
                co_await delegate->mqttService()->connect(std::move(config));
            }
        },
        [delegate]() -> QCoro::Task<> {
            if (delegate) {
                co_await delegate->mqttService()->disconnect();
            }
        },
        m_appDelegate->brokerSettings(), Platform::LoginItem().isEnabled());
    m_settingsWindow->setContent(settingsView);
    const auto showAppState = [this, settingsView] { settingsView->setAppState(*m_appDelegate->appState()); };
    connect(m_appDelegate, &AppDelegate::appStateChanged, settingsView, showAppState);
    showAppState();
    // Ctrl+Q also works while the settings window has the keyboard.
    m_settingsWindow->addAction(m_menuContentView->quitAction());
}

bool MurvaleApp::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == qApp && event->type() == QEvent::Quit && m_appDelegate) {
        // Ends later, once the delegate has disconnected (terminationConfirmed).
        m_appDelegate->applicationShouldTerminate();
        return true;
    }
    return QObject::eventFilter(watched, event);
}
