#include "SensorFixture.h"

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
