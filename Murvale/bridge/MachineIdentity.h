#pragma once

#include <QString>

#include <optional>

// The computer's name as the desktop shows it; computed once per process.
const QString &machineName();
// The topic-safe form of machineName(): never empty, only [0-9a-z-]; computed once per process.
const QString &machineIdentifier();

// The two above for a given name as the system gives it (empty when it gives none), with their
// fallbacks.
QString machineNameFrom(const QString &localizedName);
QString machineIdentifierFrom(const QString &machineName);

// Lower-case Latin ASCII, runs of [0-9A-Za-z-] joined by "-"; none when nothing is left.
std::optional<QString> slugified(const QString &text);

// The MQTT client identifier: the application id, "-", the machine identifier, "-" and the digest
// of the machine-id file, which keeps apart two computers left at the same name; without the
// last "-" and digest when that file cannot be read.
QString clientIdentifier(const QString &machineIdPath = QStringLiteral("/etc/machine-id"));

// "murvale/<machine identifier>/<topic name>".
QString fullTopic(QStringView topicName);
