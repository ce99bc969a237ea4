#pragma once

#include <QString>

namespace Platform {

// The computer's name as the desktop shows it: PRETTY_HOSTNAME from machine-info (what
// hostnamectl sets), else the host name. Empty when neither is set.
QString localizedHostName(const QString &machineInfoPath = QStringLiteral("/etc/machine-info"));

// The first 8 hexadecimal digits of the SHA-256 of the machine-id file's bytes (what
// `sha256sum /etc/machine-id` shows); empty when the file cannot be read or is empty.
QString machineIdDigest(const QString &machineIdPath = QStringLiteral("/etc/machine-id"));

} // namespace Platform
