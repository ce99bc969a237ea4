// Pictures of the tray menu for the README, as Qt draws it on X: the program runs on Xvfb beside
// a StatusNotifierWatcher, a click on its item opens the menu, and screen_grab saves the screen.
// Writes menu-<state>.png into $SCREENSHOT_DIR (default: the current directory).
#include "FakeBroker.h"
#include "MosquittoBroker.h"
#include "SecretService.h"
#include "TrayHost.h"

#include "MQTTService.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QProcess>
#include <QSettings>

#include <gtest/gtest.h>

using namespace TestSupport;

namespace {

void pause(int ms)
{
    waitUntil([] { return false; }, ms);
}

} // namespace

TEST(MenuScreenshots, connectedAndRefused)
{
    const QString directory = qEnvironmentVariableIsSet("SCREENSHOT_DIR") ? qEnvironmentVariable("SCREENSHOT_DIR") : QDir::currentPath();
    VirtualDisplay display;
    StatusNotifierHost host;
    const auto logind = DBusMock::fromTemplate(QStringLiteral("logind"), QStringLiteral("org.freedesktop.login1"), DBusMock::Bus::system);
    SecretService secrets;
    MosquittoBroker mosquitto;
    FakeBroker refusing;
    refusing.setConnackReturnCode(5);

    struct Shot {
        const char *name;
        quint16 port;
    };
    int started = 0;
    for (const Shot shot : {Shot{"connected", mosquitto.port()}, Shot{"error", refusing.port()}}) {
        QSettings(QStringLiteral("Murvale"), QStringLiteral("Murvale"))
            .setValue(QStringLiteral("mqttConfig"), MQTTService::Config{QStringLiteral("127.0.0.1"), shot.port, QStringLiteral("user"), QString()}.toJson());
        const QProcessEnvironment environment = display.environment();
        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(MURVALE_PROGRAM), QStringList());
        const QString item = host.waitForItem(++started);
        ASSERT_FALSE(item.isEmpty());
        pause(1500);

        // A click on the item, as a tray host sends it: the menu opens at the pointer.
        QDBusMessage activate = QDBusMessage::createMethodCall(item, QStringLiteral("/StatusNotifierItem"), QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Activate"));
        activate.setArguments({0, 0});
        QDBusConnection::sessionBus().call(activate);
        pause(1000);

        QProcess grab;
        grab.setProcessEnvironment(environment);
        grab.start(QStringLiteral(SCREEN_GRAB_PROGRAM), {QDir(directory).filePath(QStringLiteral("menu-%1.png").arg(QLatin1String(shot.name)))});
        ASSERT_TRUE(grab.waitForFinished());
        EXPECT_EQ(grab.exitCode(), 0);
        program.terminate();
        program.waitForFinished();
    }
}
