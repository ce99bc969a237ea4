#include "LegacyLightSensor.h"

#include <QByteArrayList>
#include <QRegularExpression>

#include <algorithm>
#include <string_view>

#include <dirent.h>
#include <unistd.h>

namespace Platform {

LegacyLightSensor::LegacyLightSensor(const QString &path)
    : m_file(path)
{
}

QString LegacyLightSensor::find(const QString &sysfsRoot)
{
    // Run at every read on a machine without the sensor, so plain readdir(): a laptop's platform
    // bus has a hundred devices or more, and QDir would stat and sort them all.
    const QByteArray platformDevices = QFile::encodeName(sysfsRoot + QStringLiteral("/devices/platform/"));
    const std::unique_ptr<DIR, int (*)(DIR *)> directory(opendir(platformDevices.constData()), closedir);
    if (!directory) {
        return {};
    }
    // The device is "applesmc.768" on every Mac so far; the number is the SMC's I/O port.
    constexpr std::string_view prefix = "applesmc.";
    QByteArrayList attributes;
    while (const dirent *entry = readdir(directory.get())) {
        if (std::string_view(entry->d_name).starts_with(prefix)) {
            const QByteArray attribute = platformDevices + entry->d_name + "/light";
            if (access(attribute.constData(), F_OK) == 0) {
                attributes.append(attribute);
            }
        }
    }
    if (attributes.isEmpty()) {
        return {};
    }
    // The first by name, whatever order the directory gives.
    return QFile::decodeName(*std::min_element(attributes.cbegin(), attributes.cend()));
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
