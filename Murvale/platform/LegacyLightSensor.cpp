#include "LegacyLightSensor.h"

#include <QDir>
#include <QRegularExpression>

namespace Platform {

LegacyLightSensor::LegacyLightSensor(const QString &path)
    : m_file(path)
{
}

QString LegacyLightSensor::find(const QString &sysfsRoot)
{
    const QDir platformDevices(sysfsRoot + QStringLiteral("/devices/platform"));
    // The device is "applesmc.768" on every Mac so far; the number is the SMC's I/O port.
    const QStringList devices = platformDevices.entryList({QStringLiteral("applesmc.*")}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &device : devices) {
        const QString attribute = platformDevices.filePath(device + QStringLiteral("/light"));
        if (QFile::exists(attribute)) {
            return attribute;
        }
    }
    return {};
}

std::unique_ptr<LegacyLightSensor> LegacyLightSensor::open(const QString &path)
{
    std::unique_ptr<LegacyLightSensor> sensor(new LegacyLightSensor(path));
    // Unbuffered, so that every read goes to the driver rather than to an old buffer.
    if (!sensor->m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        return nullptr;
    }
    return sensor;
}

std::optional<quint64> LegacyLightSensor::readRaw()
{
    if (!m_file.seek(0)) {
        return std::nullopt;
    }
    const QByteArray text = m_file.read(64);
    static const QRegularExpression pair(QStringLiteral("^\\((\\d+),(\\d+)\\)\\s*$"));
    const QRegularExpressionMatch match = pair.match(QString::fromLatin1(text));
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    bool ok = false;
    const quint64 raw = match.capturedView(1).toULongLong(&ok);
    if (!ok) {
        return std::nullopt;
    }
    return raw;
}

} // namespace Platform
