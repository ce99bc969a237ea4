#include "DBusSandbox.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include <csignal>
#include <stdexcept>

namespace TestSupport {

namespace {

// The standard session configuration without its service directories: a bus that could
// activate the machine's own services (the desktop portal, gnome-keyring, the accessibility
// bus) would answer in place of a test's mocks and leave those daemons running after it.
constexpr char busConfiguration[] = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// A bus daemon of that configuration, with `extra` elements, written into `dir`; returns its
// address and sets `pid`.
QString startBusDaemon(const QTemporaryDir &dir, qint64 &pid, const QByteArray &extra = {})
{
    if (!dir.isValid()) {
        throw std::runtime_error("no temporary directory for the bus configuration");
    }
    QByteArray configuration(busConfiguration);
    configuration.replace("</busconfig>", extra + "</busconfig>");
    QFile config(dir.filePath(QStringLiteral("bus.conf")));
    if (!config.exists() && (!config.open(QIODevice::WriteOnly) || config.write(configuration) != configuration.size())) {
        throw std::runtime_error("cannot write the bus configuration");
    }
    config.close();
    QProcess daemon;
    daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--fork"), QStringLiteral("--print-address=1"),
                                                 QStringLiteral("--print-pid=1")});
    if (!daemon.waitForFinished(30000) || daemon.exitCode() != 0) {
        throw std::runtime_error("dbus-daemon did not start: " + daemon.readAllStandardError().toStdString());
    }
    const QStringList lines = QString::fromUtf8(daemon.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    if (lines.size() < 2) {
        throw std::runtime_error("dbus-daemon printed no address");
    }
    pid = lines.at(1).trimmed().toLongLong();
    return lines.at(0).trimmed();
}

} // namespace

DBusSandbox::DBusSandbox()
{
    // A session-type daemon serves as the stand-in system bus: it needs no root and no policy.
    m_sessionAddress = startBusDaemon(m_configDir, m_sessionPid);
    m_systemAddress = startBusDaemon(m_configDir, m_systemPid);
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_sessionAddress.toUtf8());
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_systemAddress.toUtf8());
}

DBusSandbox::~DBusSandbox()
{
    for (const qint64 pid : {m_sessionPid, m_systemPid}) {
        if (pid > 0) {
            ::kill(pid_t(pid), SIGTERM);
        }
    }
}

BareSessionBus::BareSessionBus()
{
    m_address = startBusDaemon(m_dir, m_pid);
}

BareSessionBus::~BareSessionBus()
{
    if (m_pid > 0) {
        ::kill(pid_t(m_pid), SIGTERM);
    }
}

StartingSessionBus::StartingSessionBus(const QString &name, const QString &command)
{
    const QString services = m_dir.filePath(QStringLiteral("services"));
    QDir().mkpath(services);
    QFile service(services + u'/' + name + QStringLiteral(".service"));
    const QByteArray entry = "[D-BUS Service]\nName=" + name.toUtf8() + "\nExec=" + command.toUtf8() + "\n";
    if (!service.open(QIODevice::WriteOnly) || service.write(entry) != entry.size()) {
        throw std::runtime_error("cannot write the service file");
    }
    service.close();
    m_address = startBusDaemon(m_dir, m_pid,
                               "  <servicedir>" + services.toUtf8() + "</servicedir>\n  <limit name=\"service_start_timeout\">120000</limit>\n");
}

StartingSessionBus::~StartingSessionBus()
{
    if (m_pid > 0) {
        ::kill(pid_t(m_pid), SIGTERM);
    }
}

bool waitUntil(const std::function<bool()> &condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return true;
}

std::unique_ptr<DBusMock> DBusMock::fromTemplate(const QString &templateName, const QString &busName, Bus bus, const QString &parameters)
{
    QStringList arguments{QStringLiteral("--template"), templateName};
    if (!parameters.isEmpty()) {
        arguments << QStringLiteral("--parameters") << parameters;
    }
    return std::unique_ptr<DBusMock>(new DBusMock(bus, arguments, busName));
}

std::unique_ptr<DBusMock> DBusMock::plain(const QString &busName, const QString &path, const QString &interface, Bus bus)
{
    return std::unique_ptr<DBusMock>(new DBusMock(bus, {busName, path, interface}, busName));
}

namespace {

QDBusConnection connectionTo(DBusMock::Bus bus)
{
    return bus == DBusMock::Bus::system ? QDBusConnection::systemBus() : QDBusConnection::sessionBus();
}

} // namespace

DBusMock::DBusMock(Bus bus, const QStringList &arguments, const QString &busName)
    : m_bus(bus)
    , m_busName(busName)
{
    if (!m_dir.isValid()) {
        throw std::runtime_error("no temporary directory for the mock's log");
    }
    // Debian's python3-dbusmock belongs to the system Python, which may not be first on PATH.
    QStringList all{QStringLiteral("-m"), QStringLiteral("dbusmock")};
    all << (bus == Bus::system ? QStringLiteral("--system") : QStringLiteral("--session"));
    all << QStringLiteral("-l") << m_dir.filePath(QStringLiteral("calls.log"));
    all << arguments;
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral("/usr/bin/python3"), all);
    const QDBusConnection connection = connectionTo(bus);
    // Ready once the name is this process's own: dbusmock takes it before it makes its objects,
    // but serves no call until they are made. Another owner would answer in the mock's place.
    const bool registered = waitUntil([&] {
        return m_process.state() != QProcess::NotRunning && connection.interface()->servicePid(busName).value() == uint(m_process.processId());
    });
    if (!registered) {
        throw std::runtime_error("dbusmock did not take the name " + busName.toStdString());
    }
}

DBusMock::~DBusMock()
{
    m_process.terminate();
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished();
    }
    // The bus daemon drops the name a moment after the process ends; until then the next test
    // would still find this mock's name (and a new mock's constructor would return too early).
    const QDBusConnection connection = connectionTo(m_bus);
    waitUntil([&] { return !connection.interface()->isServiceRegistered(m_busName).value(); });
}

QString DBusMock::log() const
{
    QFile file(m_dir.filePath(QStringLiteral("calls.log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool DBusMock::waitForLog(const QString &text, int count) const
{
    return waitUntil([&] { return log().count(text) >= count; });
}

} // namespace TestSupport
