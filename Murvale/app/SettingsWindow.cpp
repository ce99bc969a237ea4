#include "SettingsWindow.h"

#include <QVBoxLayout>

SettingsWindow::SettingsWindow(QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_layout(new QVBoxLayout(this))
{
    setWindowTitle(tr("Murvale Settings"));
    // A tray program: its last window closing must not end it.
    setAttribute(Qt::WA_QuitOnClose, false);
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
