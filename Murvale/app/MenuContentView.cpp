#include "MenuContentView.h"

#include "AppDelegate.h"
#include "AppState.h"
#include "StatusView.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>

MenuContentView::MenuContentView(AppDelegate *appDelegate, QAction *checkForUpdates, QObject *parent)
    : QObject(parent)
    , m_appDelegate(appDelegate)
    , m_menu(std::make_unique<QMenu>())
{
    m_statusRow = m_menu->addAction(QString());
    m_statusRow->setEnabled(false);
    m_errorLine = m_menu->addAction(QString());
    m_errorLine->setEnabled(false);
    m_menu->addSeparator();

    QAction *settings = m_menu->addAction(tr("Settings…"));
    connect(settings, &QAction::triggered, appDelegate, &AppDelegate::showSettingsWindow);
    m_menu->addSeparator();

    if (checkForUpdates) {
        m_menu->addAction(checkForUpdates);
        m_menu->addSeparator();
    }

    m_quit = m_menu->addAction(tr("Quit"));
    m_quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // The application's own quit, which the program turns into the delegate's deferred path.
    connect(m_quit, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);

    connect(appDelegate->mqttService(), &MQTTService::statusChanged, this, &MenuContentView::update);
    update();
}

MenuContentView::~MenuContentView() = default;

QString MenuContentView::errorText(MQTTService::Error error)
{
    switch (error) {
    case MQTTService::Error::generic:
        return QStringLiteral("Failed to connect. Verify the connection details and try again.");
    case MQTTService::Error::notAuthorized:
        return QStringLiteral("You are not authorized to connect to this broker. Verify your username and password and try again.");
    }
    Q_UNREACHABLE();
}

void MenuContentView::update()
{
    if (!m_appDelegate) {
        return;
    }
    const MQTTService::Status status = m_appDelegate->appState()->mqttStatus();
    m_statusRow->setIcon(StatusView::icon(status));
    m_statusRow->setText(StatusView::statusAppearance(status).label);

    const bool failed = status.kind() == MQTTService::Status::Case::error;
    m_errorLine->setText(failed ? errorText(status.carriedError()) : QString());
    m_errorLine->setVisible(failed);
}
