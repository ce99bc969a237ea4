#include "SensorFixture.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QSettings>

void SensorFixture::SetUp()
{
    ASSERT_TRUE(m_sysfs.isValid());
    QSettings settings;
    settings.setValue(QStringLiteral("ambientLightSysfsRoot"), m_sysfs.path());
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
    QDir().mkpath(QFileInfo(legacyAttributePath()).path());
    QFile file(legacyAttributePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

std::unique_ptr<TestSupport::DBusMock> SensorFixture::startProxy(double lightLevel)
{
    const QString parameters = QStringLiteral(R"({"has_ambient_light": true, "light_level": %1})").arg(lightLevel);
    return TestSupport::DBusMock::fromTemplate(QStringLiteral("iio-sensors-proxy"), QStringLiteral("net.hadess.SensorProxy"),
                                               TestSupport::DBusMock::Bus::system, parameters);
}

void SensorFixture::setProxyLevel(double lightLevel)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("net.hadess.SensorProxy"), QStringLiteral("/net/hadess/SensorProxy"),
                                                       QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("SetInternalProperty"));
    call << QStringLiteral("net.hadess.SensorProxy") << QStringLiteral("LightLevel") << QVariant::fromValue(QDBusVariant(lightLevel));
    const QDBusMessage reply = QDBusConnection::systemBus().call(call);
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
}
