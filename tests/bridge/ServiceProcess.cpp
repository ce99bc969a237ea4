// A process that runs one connected service and nothing else, for what a test cannot do to
// itself: be killed. Started by the tests with their sandbox's environment; connects to the
// loopback port given as its argument and says "connected" on standard output once connected.
#include "MQTTService.h"

#include <QCoreApplication>
#include <QObject>

#include <QCoro/QCoroTask>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fputs("usage: service_process <port>\n", stderr);
        return 2;
    }
    const MQTTService::Config config{QStringLiteral("127.0.0.1"), QByteArray(argv[1]).toLongLong(), {}, {}};
    MQTTService service(config);
    QObject::connect(&service, &MQTTService::statusChanged, &app, [&service] {
        if (service.status().kind() == MQTTService::Status::Case::connected) {
            std::puts("connected");
            std::fflush(stdout);
        }
    });
    service.connect(config);
    return app.exec();
}
