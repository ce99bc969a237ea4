#pragma once

#include <QList>
#include <QWidget>

class QVBoxLayout;

// The settings window: one top-level window for the run. Closing it (also with Esc or Ctrl+W)
// only hides it; the program goes on in the tray. Its height follows its content, which grows
// and shrinks as messages come and go, unless the user made it taller by hand (a maximize is
// not such a choice: restored, it fits its content again).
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

protected:
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // Maximized or full screen: the window manager decides its size.
    bool isPlaced() const;
    // The height the content needs at `width`: word-wrapped messages need more as it narrows.
    int neededHeight(int width) const;
    // Makes the minimum size what the content needs at the current width, and the height that
    // or the height the user chose, whichever is larger. `again` is false when answering the
    // window system, which may have refused a height we asked for: it is not asked for twice.
    void fitContent(bool again = true);
    // Moves the window up where growing to `height` would take it past the screen's bottom.
    void keepOnScreen(int height);

    QVBoxLayout *m_layout;
    QWidget *m_content = nullptr;
    // Set by the user's own resizing; 0 while the window fits its content.
    int m_chosenHeight = 0;
    // What it was before the last resize that was not ours: the window manager may resize for a
    // maximize before it says that the window is maximized.
    int m_chosenHeightBeforeResize = 0;
    bool m_resizedSinceStateChange = false;
    // The height chosen by hand before the window was maximized or made full screen, which a
    // restore brings back: the screen's height was never the user's choice.
    int m_chosenHeightWhenPlaced = 0;
    // Heights asked of the window system and not yet reported back: a report of one of them is
    // our own resize coming back, any other is the user's (or the window manager's) doing.
    QList<int> m_requestedHeights;
};
