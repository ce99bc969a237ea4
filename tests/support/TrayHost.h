#pragma once

#include "DBusSandbox.h"

#include <QImage>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

namespace TestSupport {

// An X server of its own (Xvfb) for programs that need a real display: the tray is only offered
// there, never on the offscreen platform.
class VirtualDisplay
{
public:
    VirtualDisplay();
    ~VirtualDisplay();

    // ":<n>", for DISPLAY.
    QString name() const { return m_name; }
    // The sandbox's environment for a Qt program shown on this display.
    QProcessEnvironment environment() const;

private:
    QProcess m_process;
    QString m_name;
};

// The desktop's side of the tray on the sandbox session bus: a StatusNotifierWatcher (dbusmock)
// that items register with, and readers of what a registered item shows: its icon and its menu,
// whose entries it can click.
class StatusNotifierHost
{
public:
    struct MenuEntry {
        int id = 0;
        QString label;
        bool enabled = true;
        bool visible = true;
        QString type; // "separator", or empty for a standard entry
        QList<QStringList> shortcut; // [["Control", "q"]]
        bool hasIcon = false;
    };

    StatusNotifierHost();
    ~StatusNotifierHost();

    // Waits until `count` items have registered; the last one's bus name, or empty after the bound.
    QString waitForItem(int count = 1, int timeoutMs = 30000);
    // The item's IconPixmap at its largest size, as an ARGB32 image.
    QImage icon(const QString &item);
    // The entries of the item's menu (GetLayout), top level.
    QList<MenuEntry> menu(const QString &item);
    // The first visible entry whose label is `label`.
    MenuEntry entry(const QString &item, const QString &label);
    // Sends a click on the entry (Event "clicked").
    void click(const QString &item, int id);

private:
    QString menuPath(const QString &item);
    std::unique_ptr<DBusMock> m_watcher;
};

// The desktop's side of an X11 system tray (XEmbed, as the Xfce panel offers): it owns the tray
// selection of the display, announces itself to the programs there, and hears icons ask to dock.
class XEmbedTray
{
public:
    explicit XEmbedTray(const VirtualDisplay &display);
    ~XEmbedTray();
    XEmbedTray(const XEmbedTray &) = delete;
    XEmbedTray &operator=(const XEmbedTray &) = delete;

    // Waits until an icon has asked to dock; false after a generous bound.
    bool waitForDock();

private:
    struct Connection;
    std::unique_ptr<Connection> m_x;
    bool m_docked = false;
};

} // namespace TestSupport
