#include "MurvaleApp.h"

#include "AppDelegate.h"
#include "DBusSandbox.h"
#include "MosquittoBroker.h"
#include "SettingsWindow.h"

#include <QApplication>
#include <QSettings>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

using TestSupport::waitUntil;

// The session manager ends a session-managed program with a quit event to the application, as
// Qt also delivers "Quit" of the menu: the program still says "OFF" first.
TEST(MurvaleAppTest, aQuitEventTakesTheDeferredPath)
{
    TestSupport::MosquittoBroker broker;
    TestSupport::MqttSubscriber subscriber(broker, QStringLiteral("murvale/+/state"));
    // With a password of its own the settings need no Secret Service.
    QSettings().setValue(QStringLiteral("mqttConfig"), MQTTService::Config{QStringLiteral("127.0.0.1"), broker.port(), QStringLiteral("u"), QStringLiteral("pw")}.toJson());
    MurvaleApp app(nullptr);
    QSignalSpy launched(&app, &MurvaleApp::launched);
    app.launch();
    ASSERT_TRUE(waitUntil([&] { return launched.count() == 1 && app.appDelegate()->mqttService()->client() != nullptr; }));
    EXPECT_FALSE(QApplication::quitOnLastWindowClosed());
    EXPECT_EQ(app.settingsWindow(), nullptr) << "made only when first wanted";

    QSignalSpy confirmed(app.appDelegate(), &AppDelegate::terminationConfirmed);
    QEvent quit(QEvent::Quit);
    EXPECT_TRUE(QCoreApplication::sendEvent(qApp, &quit)) << "held back until the disconnect";
    ASSERT_TRUE(waitUntil([&] { return confirmed.count() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return subscriber.messages().size() == 2; }));
    EXPECT_EQ(subscriber.messages().at(1).payload, "OFF");
    QSettings().clear();
    // The program's exit left every later event loop of this process to return at once, as it
    // should in the program; the application's own loop clears that for the tests that follow.
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
}

namespace {

QStringList qtWarnings;

void recordWarning(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type != QtDebugMsg && type != QtInfoMsg) {
        qtWarnings << message;
    }
}

} // namespace

// Offscreen, as on Wayland without a tray, no tray can come: the program shows its icon nowhere
// and waits for none, and Qt has nothing to complain about.
TEST(MurvaleAppTest, withoutATrayToWaitForQtSaysNothing)
{
    QSettings().setValue(QStringLiteral("mqttConfig"), MQTTService::Config{QStringLiteral("127.0.0.1"), 1, QStringLiteral("u"), QStringLiteral("pw")}.toJson());
    qtWarnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(recordWarning);
    {
        MurvaleApp app(nullptr);
        QSignalSpy launched(&app, &MurvaleApp::launched);
        app.launch();
        waitUntil([&] { return launched.count() == 1; });
        QCoreApplication::processEvents();
        QCoro::waitFor(app.appDelegate()->mqttService()->disconnect());
    }
    qInstallMessageHandler(previous);
    EXPECT_TRUE(qtWarnings.filter(QStringLiteral("systemTrayWindowChanged")).isEmpty()) << qtWarnings.join(u'\n').toStdString();
    QSettings().clear();
}
