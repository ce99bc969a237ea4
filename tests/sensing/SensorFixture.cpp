/*
 * Support for the sensor tests. SensorFixture points the ambientLightSysfsRoot setting at a
 * temporary directory for each test and writes the applesmc light attribute there.
 * ProxyCallMonitor runs dbus-monitor on the system bus address taken from the environment to
 * record the method calls sent to the proxy's bus name. methods() sends a ping to that name and
 * reads the monitor's output up to the ping, so every call made before it is included.
 */
#include "SensorFixture.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QSettings>

#include <stdexcept>

namespace {

const QString proxyService = QStringLiteral("net.hadess.SensorProxy");
// A Peer method sent as a marker; the lines it produces are left out of the results.
const QString mark = QStringLiteral("Ping");

} // namespace

void SensorFixture::SetUp()
{
    // QTemporaryDir is not valid when it could not create its directory.
    ASSERT_TRUE(m_sysfs.isValid());
    QSettings settings;
    settings.setValue(QStringLiteral("ambientLightSysfsRoot"), m_sysfs.path());
    // Removed so that the fake-sensor flag is seen only by tests that set it.
    settings.remove(QStringLiteral("HVTFakeSensorSupported"));
}

void SensorFixture::TearDown()
{
    QSettings().remove(QStringLiteral("ambientLightSysfsRoot"));
}

QString SensorFixture::legacyAttributePath() const
{
    return m_sysfs.filePath(QStringLiteral("devices/platform/applesmc.768/light"));
}

void SensorFixture::writeLegacyAttribute(const QByteArray &text)
{
    // Parent directories are created first. Truncate replaces any earlier text, and the file is
    // closed, and so written out, when it leaves scope.
    QDir().mkpath(QFileInfo(legacyAttributePath()).path());
    QFile file(legacyAttributePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

ProxyCallMonitor::ProxyCallMonitor()
{
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // With --profile, each message becomes one tab-separated line; methods() takes the first field
    // as the message type, mc for a method call, and the last field as the method name.
    m_process.start(QStringLiteral("dbus-monitor"), {QStringLiteral("--address"), QString::fromLocal8Bit(qgetenv("DBUS_SYSTEM_BUS_ADDRESS")),
                                                     QStringLiteral("--profile"), QStringLiteral("type='method_call',destination='%1'").arg(proxyService)});
    // The bus takes the monitor's name away once it has become a monitor.
    if (!TestSupport::waitUntil([&] {
            m_output += m_process.readAllStandardOutput();
            return m_output.contains("\tNameLost\n");
        })) {
        throw std::runtime_error("dbus-monitor did not attach");
    }
}

ProxyCallMonitor::~ProxyCallMonitor()
{
    m_process.terminate();
    m_process.waitForFinished();
}

QStringList ProxyCallMonitor::methods()
{
    // The bus passes a connection's messages on in order: once the mark is seen, so is all before it.
    QDBusMessage ping = QDBusMessage::createMethodCall(proxyService, QStringLiteral("/"), QStringLiteral("org.freedesktop.DBus.Peer"), mark);
    // The ping does not auto-start a service, so it never starts a proxy when no one owns the
    // name, yet the monitor still sees the call.
    ping.setAutoStartService(false);
    QDBusConnection::systemBus().send(ping);
    const QByteArray markLine = "\t" + mark.toLatin1() + "\n";
    TestSupport::waitUntil([&] {
        m_output += m_process.readAllStandardOutput();
        // m_marks counts the pings already consumed, so each call to methods() waits for its own
        // ping and not an earlier one.
        return m_output.count(markLine) > m_marks;
    });
    ++m_marks;
    QStringList methods;
    // Scans all output since the monitor started, so the list covers every call so far, not only
    // those since the previous call to methods().
    for (const QByteArray &line : m_output.split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        if (fields.value(0) == "mc" && fields.last() != mark.toLatin1()) {
            methods.append(QString::fromLatin1(fields.last()));
        }
    }
    return methods;
}
