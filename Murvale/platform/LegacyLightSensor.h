#pragma once

#include <QFile>
#include <QString>

#include <memory>
#include <optional>

namespace Platform {

// The light sensor of the applesmc driver (Intel Macs): the sysfs attribute "light" of the
// applesmc platform device, whose text is "(left,right)".
class LegacyLightSensor
{
public:
    // The attribute's path under the sysfs root (normally "/sys"); empty when no applesmc device
    // has one.
    static QString find(const QString &sysfsRoot);
    // Opens the attribute for reading; nullptr when it cannot be opened.
    static std::unique_ptr<LegacyLightSensor> open(const QString &path);

    // The first number of the attribute, read afresh; none when the read or its text fails.
    std::optional<quint64> readRaw();

private:
    explicit LegacyLightSensor(const QString &path);

    QFile m_file;
};

} // namespace Platform
