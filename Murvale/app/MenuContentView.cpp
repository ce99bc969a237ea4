#include "MenuContentView.h"

#include "AppDelegate.h"
#include "AppState.h"
#include "ReadableColor.h"
#include "StatusView.h"

#include <QAction>
#include <QActionEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QStyle>
#include <QWidgetAction>

#include <algorithm>

namespace {

// About as many characters as a line of the reason holds: wide enough to read, narrow enough
// that the menu stays within a small screen at a large scale.
constexpr int reasonLineLength = 40;

// The reason of an error, in the status red made readable on the menu's own background; it
// follows the palette and style, and wraps to lines no wider than the screen allows.
class ReasonLabel : public QLabel
{
public:
    explicit ReasonLabel(QMenu *menu)
        : m_menu(menu)
    {
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
        const int indent = menu->style()->pixelMetric(QStyle::PM_SmallIconSize) + 2 * menu->style()->pixelMetric(QStyle::PM_MenuHMargin) + 12;
        setContentsMargins(indent, 2, 12, 2);
        setLineWidth(reasonLineLength * fontMetrics().averageCharWidth());
    }

    // Wraps to lines of at most `width`; the menu widens it no further.
    void setLineWidth(int width)
    {
        const QMargins margins = contentsMargins();
        m_lineWidth = std::max(width, fontMetrics().averageCharWidth());
        setMaximumWidth(m_lineWidth + margins.left() + margins.right());
        updateGeometry();
    }

    int lineWidth() const { return m_lineWidth; }

    // The menu gives an entry the size it hints, and asks nothing about wrapping.
    QSize sizeHint() const override
    {
        const QMargins margins = contentsMargins();
        const int width = std::min(m_lineWidth, fontMetrics().horizontalAdvance(text()) + 1) + margins.left() + margins.right();
        return {width, heightForWidth(width)};
    }

    void followPalette()
    {
        const QColor red = StatusView::statusAppearance(MQTTService::Status::error(MQTTService::Error::generic)).color;
        const QColor readable = ReadableColor::on(red, ReadableColor::menuBackground(*m_menu), ReadableColor::forText);
        QPalette own = palette();
        for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            own.setColor(group, QPalette::WindowText, readable);
        }
        setPalette(own);
    }

private:
    QMenu *m_menu;
    int m_lineWidth = 0;
};

// Where a menu opened at the pointer shows.
QScreen *screenOfPointer()
{
    QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
    return screen ? screen : QGuiApplication::primaryScreen();
}

} // namespace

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
    m_errorLabel = new ReasonLabel(m_menu.get());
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
    // The menu holds the keyboard while open: its shortcut is heard there.
    m_menu->installEventFilter(this);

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
    m_retrying = state->retriesGoOn(m_retrying, m_lastStatus);
    m_lastStatus = status;
    const QColor background = ReadableColor::menuBackground(*m_menu);
    m_statusRow->setIcon(StatusView::icon(status, background));
    m_statusRow->setText(StatusView::statusAppearance(status).label);

    // While the service tries again, the reason stays through its attempts: the menu keeps its size.
    const bool failed = status.kind() == MQTTService::Status::Case::error;
    m_errorLine->setText(m_retrying ? StatusView::retryText(state->nextAttemptTime()) : failed ? StatusView::errorText(status.carriedError()) : QString());
    m_errorLabel->setText(m_errorLine->text());
    static_cast<ReasonLabel *>(m_errorLabel)->followPalette();
    m_errorLine->setVisible(failed || m_retrying);
    fitReason();
}

void MenuContentView::fitReason()
{
    auto *label = static_cast<ReasonLabel *>(m_errorLabel);
    // The menu measures its entries again only when told that one changed.
    const auto measureAgain = [this] {
        QActionEvent changed(QEvent::ActionChanged, m_errorLine);
        QCoreApplication::sendEvent(m_menu.get(), &changed);
    };
    label->setLineWidth(reasonLineLength * label->fontMetrics().averageCharWidth());
    measureAgain();
    // Narrower still where the whole menu, shortcuts and all, would not fit the screen.
    const QScreen *screen = screenOfPointer();
    const int overflow = screen ? m_menu->sizeHint().width() - screen->availableGeometry().width() : 0;
    if (overflow > 0) {
        label->setLineWidth(label->lineWidth() - overflow);
        measureAgain();
    }
}

bool MenuContentView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_menu.get()) {
        const auto isQuit = [this](QEvent *keyEvent) { return static_cast<QKeyEvent *>(keyEvent)->keyCombination() == m_quit->shortcut()[0]; };
        switch (event->type()) {
        case QEvent::ShortcutOverride:
            // The key comes to the menu, whatever else may have claimed it.
            if (isQuit(event)) {
                event->accept();
                return true;
            }
            break;
        case QEvent::KeyPress:
            if (isQuit(event)) {
                m_menu->close();
                m_quit->trigger();
                return true;
            }
            break;
        case QEvent::PaletteChange:
        case QEvent::StyleChange:
        case QEvent::FontChange:
            // Once the change has reached the reason too.
            QMetaObject::invokeMethod(this, &MenuContentView::update, Qt::QueuedConnection);
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}
