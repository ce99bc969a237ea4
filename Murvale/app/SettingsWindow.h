#pragma once

#include <QWidget>

class QVBoxLayout;

// The settings window: one top-level window for the run. Closing it only hides it; the
// program goes on in the tray.
class SettingsWindow : public QWidget
{
    Q_OBJECT

public:
    explicit SettingsWindow(QWidget *parent = nullptr);

    // Takes `content` as the window's only content, replacing any before it.
    void setContent(QWidget *content);
    QWidget *content() const { return m_content; }

public Q_SLOTS:
    // Opens the window, or brings it forward when it is open, and gives it the keyboard.
    void present();

private:
    QVBoxLayout *m_layout;
    QWidget *m_content = nullptr;
};
