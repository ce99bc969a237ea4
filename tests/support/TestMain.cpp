// The main of every test program: a sandbox for everything a test could touch on the real
// machine (buses, settings, GSettings, the autostart folder), Qt's offscreen platform (or an X
// server of its own when MURVALE_TEST_DISPLAY=xvfb), then GoogleTest inside a running QApplication.
#include "DBusSandbox.h"
#include "TrayHost.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

int main(int argc, char *argv[])
{
    ::testing::InitGoogleTest(&argc, argv);

    QTemporaryDir home;
    if (!home.isValid()) {
        return 1;
    }
    for (const char *variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
        const QString path = home.filePath(QString::fromLatin1(variable));
        QDir().mkpath(path);
        qputenv(variable, path.toUtf8());
    }
    qputenv("HOME", home.path().toUtf8());
    // Windows placed and sized by a real X server, as a desktop without a window manager does.
    std::unique_ptr<TestSupport::VirtualDisplay> display;
    if (qEnvironmentVariable("MURVALE_TEST_DISPLAY") == QLatin1String("xvfb")) {
        display = std::make_unique<TestSupport::VirtualDisplay>();
        qputenv("DISPLAY", display->name().toUtf8());
        qputenv("QT_QPA_PLATFORM", "xcb");
    } else {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    qputenv("GSETTINGS_BACKEND", "memory");
    qunsetenv("XDG_SESSION_ID");
    qunsetenv("JOURNAL_STREAM");

    const TestSupport::DBusSandbox buses;
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("MurvaleTests"));
    QCoreApplication::setApplicationName(QStringLiteral("MurvaleTests"));
    return RUN_ALL_TESTS();
}
