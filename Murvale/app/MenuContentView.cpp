#include "MenuContentView.h"

#include "AppDelegate.h"
#include "AppState.h"
#include "StatusView.h"

#include <QAction>
#include <QCoreApplication>
#include <QLabel>
#include <QStyle>
#include <QWidgetAction>
#include <QMenu>

MenuContentView::MenuContentView(AppDelegate *appDelegate, QAction *checkForUpdates, QObject *parent)
    : QObject(parent)
    , m_appDelegate(appDelegate)
    , m_menu(std::make_unique<QMenu>())
{
    m_statusRow = m_menu->addAction(QString());
    m_statusRow->setEnabled(false);
    // Where Qt draws the menu the reason shows in red; a desktop that draws the menu itself
    // (StatusNotifierItem) shows the entry's text, which carries no colour.
    m_errorLine = new QWidgetAction(m_menu.get());
    m_errorLine->setEnabled(false);
    m_errorLabel = new QLabel;
    QPalette red = m_errorLabel->palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        red.setColor(group, QPalette::WindowText, StatusView::statusAppearance(MQTTService::Status::error(MQTTService::Error::generic)).color);
    }
    m_errorLabel->setPalette(red);
    const int indent = m_menu->style()->pixelMetric(QStyle::PM_SmallIconSize) + 2 * m_menu->style()->pixelMetric(QStyle::PM_MenuHMargin) + 12;
    m_errorLabel->setContentsMargins(indent, 2, 12, 2);
    m_errorLine->setDefaultWidget(m_errorLabel);
    m_menu->addAction(m_errorLine);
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

    m_countdown.setInterval(1000);
    m_countdown.setTimerType(Qt::CoarseTimer);
    connect(&m_countdown, &QTimer::timeout, this, &MenuContentView::update);
    connect(m_menu.get(), &QMenu::aboutToShow, this, [this] {
        update();
        m_countdown.start();
    });
    connect(m_menu.get(), &QMenu::aboutToHide, &m_countdown, &QTimer::stop);

    connect(appDelegate, &AppDelegate::appStateChanged, this, &MenuContentView::update);
    update();
}

MenuContentView::~MenuContentView() = default;

void MenuContentView::update()
{
    if (!m_appDelegate) {
        return;
    }
    const std::unique_ptr<AppState> state = m_appDelegate->appState();
    const MQTTService::Status status = state->mqttStatus();
    m_statusRow->setIcon(StatusView::icon(status));
    m_statusRow->setText(StatusView::statusAppearance(status).label);

    const bool failed = status.kind() == MQTTService::Status::Case::error;
    const bool retrying = state->nextAttemptTime().isValid();
    m_errorLine->setText(!failed ? QString() : retrying ? StatusView::retryText(state->nextAttemptTime()) : StatusView::errorText(status.carriedError()));
    m_errorLabel->setText(m_errorLine->text());
    m_errorLine->setVisible(failed);
}
