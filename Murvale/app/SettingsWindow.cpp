#include "SettingsWindow.h"

#include "ProgramIcon.h"

#include <QAction>
#include <QResizeEvent>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Enough for any run of stale reports; older entries are only forgotten requests.
constexpr qsizetype requestsKept = 8;

} // namespace

SettingsWindow::SettingsWindow(QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_layout(new QVBoxLayout(this))
{
    // Window managers show this as it is: the program's name is already in it.
    setWindowTitle(tr("Murvale Settings"));
    setWindowIcon(programIcon());
    // A tray program: its last window closing must not end it.
    setAttribute(Qt::WA_QuitOnClose, false);
    // The minimum size is ours to set: the layout alone would ignore how wrapped text grows.
    m_layout->setSizeConstraint(QLayout::SetNoConstraint);

    auto *close = new QAction(tr("Close"), this);
    close->setShortcuts({QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)});
    connect(close, &QAction::triggered, this, &QWidget::close);
    addAction(close);
}

void SettingsWindow::setContent(QWidget *content)
{
    if (m_content == content) {
        return;
    }
    delete m_content;
    m_content = content;
    if (m_content) {
        // The content brings its own padding.
        m_layout->setContentsMargins(0, 0, 0, 0);
        m_layout->addWidget(m_content);
    }
}

void SettingsWindow::present()
{
    if (isMinimized()) {
        setWindowState(windowState() & ~Qt::WindowMinimized);
    }
    show();
    raise();
    activateWindow();
}

bool SettingsWindow::event(QEvent *event)
{
    // The layout has taken the content's new hints by now.
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::LayoutRequest) {
        fitContent();
    }
    return handled;
}

void SettingsWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // What changed while it was closed.
    fitContent();
}

void SettingsWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (!event->spontaneous()) {
        // Our own resize, or the layout's.
        return;
    }
    const qsizetype ours = m_requestedHeights.indexOf(height());
    if (ours >= 0) {
        m_requestedHeights.remove(0, ours + 1);
    } else if (!isPlaced()) {
        m_chosenHeightBeforeResize = m_chosenHeight;
        m_resizedSinceStateChange = true;
        // Making it as small as the content allows is going back to fitting it.
        m_chosenHeight = height() > neededHeight(width()) ? height() : 0;
    }
    if (event->size().width() != event->oldSize().width() || ours < 0) {
        fitContent(false);
    }
}

void SettingsWindow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange) {
        return;
    }
    const bool wasPlaced = static_cast<QWindowStateChangeEvent *>(event)->oldState() & (Qt::WindowMaximized | Qt::WindowFullScreen);
    if (isPlaced() && !wasPlaced) {
        // A resize just before this one was the window manager's, for it.
        m_chosenHeightWhenPlaced = m_resizedSinceStateChange ? m_chosenHeightBeforeResize : m_chosenHeight;
        m_chosenHeight = m_chosenHeightWhenPlaced;
    } else if (!isPlaced() && wasPlaced) {
        m_chosenHeight = m_chosenHeightWhenPlaced;
        fitContent();
    }
    m_resizedSinceStateChange = false;
}

bool SettingsWindow::isPlaced() const
{
    return windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen);
}

int SettingsWindow::neededHeight(int width) const
{
    if (m_layout->hasHeightForWidth()) {
        return m_layout->totalHeightForWidth(width);
    }
    return std::max(m_layout->totalSizeHint().height(), m_layout->totalMinimumSize().height());
}

void SettingsWindow::fitContent(bool again)
{
    if (!isVisible()) {
        return;
    }
    m_layout->activate();
    const int minimumWidth = m_layout->totalMinimumSize().width();
    const int width = std::max(this->width(), minimumWidth);
    const int needed = neededHeight(width);
    // Lowered first: a resize never goes below the minimum.
    setMinimumSize(minimumWidth, std::min(needed, height()));
    const int target = std::max(needed, m_chosenHeight);
    if (!isPlaced() && (target != height() || width != this->width()) && (again || !m_requestedHeights.contains(target))) {
        m_requestedHeights.append(target);
        if (m_requestedHeights.size() > requestsKept) {
            m_requestedHeights.removeFirst();
        }
        resize(width, target);
        keepOnScreen(target);
    }
    setMinimumSize(minimumWidth, needed);
}

void SettingsWindow::keepOnScreen(int height)
{
    // A window placed low on the screen would grow below its edge, out of reach.
    const QScreen *screen = this->screen();
    if (!screen) {
        return;
    }
    const QRect available = screen->availableGeometry();
    const QRect frame = frameGeometry();
    const int overflow = frame.top() + frame.height() - this->height() + height - 1 - available.bottom();
    if (overflow > 0) {
        move(frame.left(), std::max(available.top(), frame.top() - overflow));
    }
}
