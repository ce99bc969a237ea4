#pragma once

#include <QString>

namespace Platform {

// The computer's name as the desktop shows it: PRETTY_HOSTNAME from machine-info (what
// hostnamectl sets), else the host name. Empty when neither is set.
QString localizedHostName(const QString &machineInfoPath = QStringLiteral("/etc/machine-info"));

} // namespace Platform
