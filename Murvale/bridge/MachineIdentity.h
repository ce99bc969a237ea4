#pragma once

#include <QString>

#include <optional>

// The computer's name as the desktop shows it; computed once per process.
const QString &machineName();
// The topic-safe form of machineName(): never empty, only [0-9a-z-]; computed once per process.
const QString &machineIdentifier();

// Lower-case Latin ASCII, runs of [0-9A-Za-z-] joined by "-"; none when nothing is left.
std::optional<QString> slugified(const QString &text);

// "murvale/<machine identifier>/<topic name>".
QString fullTopic(QStringView topicName);
