#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// Compact UTF-8 JSON with every "/" inside a string written as "\/".
QByteArray serializedJson(const QJsonObject &object);

// The debugging text of a JSON value: objects as ["key": value, ...], arrays as ["a", "b"],
// strings in double quotes.
QString debugDescription(const QJsonValue &value);
