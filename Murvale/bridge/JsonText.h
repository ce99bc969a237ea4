#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <variant>
#include <vector>

// Compact UTF-8 JSON with every "/" inside a string written as "\/".
QByteArray serializedJson(const QJsonObject &object);

// The debugging text of a JSON value: objects as ["key": value, ...], arrays as ["a", "b"],
// strings in double quotes.
QString debugDescription(const QJsonValue &value);

// A JSON object that keeps its members in the order they were added, where QJsonObject sorts
// them: a message that readers compare byte for byte must not depend on the sorting.
class OrderedJsonObject
{
public:
    OrderedJsonObject &insert(const QString &key, const QJsonValue &value);
    OrderedJsonObject &insert(const QString &key, const OrderedJsonObject &object);

    QJsonObject toJsonObject() const;
    // As serializedJson(), members in order.
    QByteArray serialized() const;
    // As debugDescription(), members in order.
    QString debugDescription() const;

private:
    struct Member;
    QByteArray compactJson() const;

    std::vector<Member> m_members;
};

struct OrderedJsonObject::Member {
    QString key;
    std::variant<QJsonValue, OrderedJsonObject> value;
};
