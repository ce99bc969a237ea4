/*
 * Starts the program. It answers --help and --version, then makes the application and hands off to
 * an instance that is already running, if there is one. Otherwise it launches the app and runs its
 * event loop.
 */
#include "ApplicationId.h"
#include "ApplicationService.h"
#include "BuildConfig.h"
#include "MurvaleApp.h"
#include "ProgramIcon.h"

#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>

namespace {

void describe(QCommandLineParser &parser)
{
    parser.setApplicationDescription(QStringLiteral(
        "Makes this computer a device of Home Assistant through an MQTT broker.\n"
        "Runs in the system tray; starting it again while it runs opens its settings window."));
    parser.addHelpOption();
    parser.addVersionOption();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication::setOrganizationName(QStringLiteral("Murvale"));
    QCoreApplication::setApplicationName(QStringLiteral("Murvale"));
    QCoreApplication::setApplicationVersion(QStringLiteral(MURVALE_VERSION));

    // --help and --version answer without a display.
    {
        // A core application needs no display; process() prints the help or the version and exits
        // the program here.
        QCoreApplication probe(argc, argv);
        QCommandLineParser parser;
        describe(parser);
        parser.parse(probe.arguments());
        if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("version"))) {
            parser.process(probe);
        }
    }

    QApplication app(argc, argv);
    // No display name: Qt would append it to every window title, which already says "Murvale".
    QApplication::setWindowIcon(programIcon());
    QGuiApplication::setDesktopFileName(Platform::applicationId());
    QCommandLineParser parser;
    describe(parser);
    // Parsed again on the real application, where process() also ends the program with an error on
    // an unknown option.
    parser.process(app);

    Platform::ApplicationService applicationService;
    // The first instance registers. A later one asks that instance to open its settings and exits
    // with 0, and one whose request gets no reply exits with 1. An unavailable service lets this
    // instance run, just as being primary does.
    switch (applicationService.registerOrActivate()) {
    case Platform::ApplicationService::Registration::activatedOther:
        return 0;
    case Platform::ApplicationService::Registration::otherNotAnswering:
        // A second process would take the same broker identity and evict the first.
        return 1;
    case Platform::ApplicationService::Registration::primary:
    case Platform::ApplicationService::Registration::unavailable:
        break;
    }

    MurvaleApp murvale(&applicationService);
    murvale.launch();
    return app.exec();
}
