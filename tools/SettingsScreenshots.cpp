// Draws the settings window in each connection status, in a light and a dark palette, into PNG
// files for the README. It needs a display (Xvfb will do) and touches no settings, keyring or
// autostart entry: scripts/screenshots runs it.
#include "AppState.h"
#include "SettingsView.h"
#include "SettingsWindow.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QStyle>
#include <QTimer>

#include <iostream>

namespace {

// Starts from a default palette. The two-argument setColor calls set a role in every colour group,
// and the Disabled overrides come after them so they win for that group.
QPalette darkPalette()
{
    QPalette palette;
    const QColor window(0x2b, 0x2b, 0x2b);
    const QColor base(0x1e, 0x1e, 0x1e);
    const QColor text(0xee, 0xee, 0xee);
    const QColor disabledText(0x80, 0x80, 0x80);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::Highlight, QColor(0x35, 0x84, 0xe4));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Light, QColor(0x4a, 0x4a, 0x4a));
    palette.setColor(QPalette::Midlight, QColor(0x40, 0x40, 0x40));
    palette.setColor(QPalette::Mid, QColor(0x30, 0x30, 0x30));
    palette.setColor(QPalette::Dark, QColor(0x20, 0x20, 0x20));
    palette.setColor(QPalette::Shadow, Qt::black);
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, disabledText);
    }
    palette.setColor(QPalette::Disabled, QPalette::Base, window);
    return palette;
}

// Runs a nested event loop for ms milliseconds so that animations, layout and painting proceed.
// The timer is tied to the loop as context, so it cannot fire after the loop is gone.
void settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // Fusion, together with its standardPalette below, gives the same light look whatever style
    // the desktop sets.
    QApplication::setStyle(QStringLiteral("Fusion"));
    const QDir folder(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath());

    // Used by every shot: it appears in the connected status and goes into each AppState.
    const MQTTService::Config config{QStringLiteral("homeassistant.local"), 1883, QStringLiteral("murvale"), QStringLiteral("password")};
    const struct {
        const char *name;
        MQTTService::Status status;
    } statuses[] = {
        {"not-connected", MQTTService::Status::notConnected()},
        {"connecting", MQTTService::Status::connecting()},
        {"connected", MQTTService::Status::connected(config)},
        {"error", MQTTService::Status::error(MQTTService::Error::notAuthorized)},
    };
    const struct {
        const char *name;
        QPalette palette;
    } palettes[] = {{"light", QApplication::style()->standardPalette()}, {"dark", darkPalette()}};

    // Palettes on the outside, statuses inside: eight files, e.g. settings-connected-dark.png.
    for (const auto &palette : palettes) {
        QApplication::setPalette(palette.palette);
        for (const auto &status : statuses) {
            // A fresh window for each shot, so nothing shown for one status carries over to the
            // next.
            SettingsWindow window;
            // Both callbacks return tasks that finish at once and do nothing.
            auto *view = new SettingsView([](MQTTService::Config) -> QCoro::Task<> { co_return; }, []() -> QCoro::Task<> { co_return; }, nullptr, false);
            window.setContent(view);
            view->setAppState(AppState(config, status.status));
            window.show();
            // The section's animation; the window fits its content by itself.
            settle(600);
            const QString path = folder.filePath(QStringLiteral("settings-%1-%2.png").arg(QLatin1String(status.name), QLatin1String(palette.name)));
            // grab() renders the widget itself, not the screen. A failed write ends the program
            // with status 1, leaving the files already written in place.
            if (!window.grab().save(path)) {
                std::cerr << "Cannot write " << path.toStdString() << '\n';
                return 1;
            }
            std::cout << path.toStdString() << '\n';
        }
    }
    return 0;
}
