#include "MQTTService.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSettings>
#include <QSocketNotifier>
#include <QTextStream>

#include <QCoro/QCoroTask>

#include <csignal>
#include <iostream>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2];

MQTTService::Config storedConfig()
{
    const QVariant stored = QSettings().value(QStringLiteral("mqttConfig"));
    if (stored.typeId() == QMetaType::QByteArray) {
        try {
            return MQTTService::Config::fromJson(stored.toByteArray());
        } catch (const std::exception &error) {
            std::cerr << "The stored broker settings cannot be read: " << error.what() << '\n';
        }
    }
    return {};
}

QCoro::Task<> quitAfterDisconnect(MQTTService &service)
{
    co_await service.disconnect();
    QCoreApplication::quit();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Murvale"));
    QCoreApplication::setApplicationName(QStringLiteral("Murvale"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Makes this computer a device of Home Assistant through an MQTT broker."));
    parser.addHelpOption();
    const QCommandLineOption hostOption(QStringLiteral("host"), QStringLiteral("Broker host for this run."), QStringLiteral("host"));
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Broker port for this run."), QStringLiteral("port"));
    const QCommandLineOption userOption(QStringLiteral("username"), QStringLiteral("Broker user name for this run."), QStringLiteral("name"));
    const QCommandLineOption passwordOption(QStringLiteral("password-stdin"), QStringLiteral("Read the broker password for this run from standard input."));
    parser.addOptions({hostOption, portOption, userOption, passwordOption});
    parser.process(app);

    MQTTService::Config config = storedConfig();
    if (parser.isSet(hostOption)) {
        config.host = parser.value(hostOption);
    }
    if (parser.isSet(portOption)) {
        bool ok = false;
        config.port = parser.value(portOption).toLongLong(&ok);
        if (!ok) {
            std::cerr << "The port must be a whole number.\n";
            return 2;
        }
    }
    if (parser.isSet(userOption)) {
        config.username = parser.value(userOption);
    }
    if (parser.isSet(passwordOption)) {
        config.password = QTextStream(stdin).readLine();
    }
    if (config == MQTTService::Config()) {
        std::cerr << "No broker settings: start with --host (and --port, --username, --password-stdin as needed).\n";
        return 2;
    }

    MQTTService service(config);

    // Quit on SIGINT or SIGTERM only after "OFF" has gone out.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0) {
        return 1;
    }
    const auto onSignal = [](int) { [[maybe_unused]] auto written = ::write(signalPipe[0], "x", 1); };
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    QSocketNotifier notifier(signalPipe[1], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&service, &notifier] {
        notifier.setEnabled(false);
        quitAfterDisconnect(service);
    });

    service.connect(config);
    return app.exec();
}
