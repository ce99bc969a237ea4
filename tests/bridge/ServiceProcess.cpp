// A process that runs one connected service and nothing else, for what a test cannot do to
// itself: be killed, or be measured from outside (its memory, how soon its main thread answers).
// Started by the tests with their sandbox's environment; connects to the loopback port given as
// its argument and says "connected" on standard output once connected. Its main thread answers
// each line "ping <n>" on standard input with "pong <n>".
#include "MQTTService.h"

#include <QCoreApplication>
#include <QObject>
#include <QSocketNotifier>

#include <QCoro/QCoroTask>

#include <cstdio>
#include <string>

#include <unistd.h>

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
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    std::string pending;
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&input, &pending] {
        char buffer[256];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            input.setEnabled(false);
            return;
        }
        pending.append(buffer, std::size_t(got));
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (line.starts_with("ping ")) {
                std::printf("pong %s\n", line.substr(5).c_str());
                std::fflush(stdout);
            }
        }
    });
    service.connect(config);
    return app.exec();
}
