/*
 * Writes JSON compactly with every slash escaped, from either a QJsonObject or an
 * OrderedJsonObject. An OrderedJsonObject keeps its members in insertion order by writing each key
 * and value itself. Both writers share the value-level compactJson helper, and debugDescription
 * renders values as readable text.
 */
#include "JsonText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>

namespace {

// Outside strings, compact JSON has no "/" (numbers, literals and punctuation never hold one),
// so escaping every "/" escapes exactly those inside strings.
QByteArray withEscapedSlashes(QByteArray json)
{
    return json.replace("/", "\\/");
}

QByteArray compactJson(const QJsonValue &value)
{
    // A bare value is wrapped in a one-element array to be written, then the brackets are cut: 3
    // gives "[3]", chopped(1) gives "[3", and mid(1) gives "3".
    return QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).chopped(1).mid(1);
}

} // namespace

QByteArray serializedJson(const QJsonObject &object)
{
    return withEscapedSlashes(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QString debugDescription(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        QStringList entries;
        for (auto it = object.begin(); it != object.end(); ++it) {
            entries += u'"' + it.key() + QStringLiteral("\": ") + debugDescription(it.value());
        }
        return u'[' + entries.join(QStringLiteral(", ")) + u']';
    }
    case QJsonValue::Array: {
        QStringList elements;
        for (const QJsonValue &element : value.toArray()) {
            elements += debugDescription(element);
        }
        return u'[' + elements.join(QStringLiteral(", ")) + u']';
    }
    case QJsonValue::String:
        return u'"' + value.toString() + u'"';
    default:
        return QString::fromUtf8(compactJson(value));
    }
}

OrderedJsonObject &OrderedJsonObject::insert(const QString &key, const QJsonValue &value)
{
    // Duplicate keys are kept: compactJson writes both, while toJsonObject lets the later one
    // overwrite the earlier one.
    m_members.push_back({key, value});
    return *this;
}

OrderedJsonObject &OrderedJsonObject::insert(const QString &key, const OrderedJsonObject &object)
{
    m_members.push_back({key, object});
    return *this;
}

// QJsonObject orders its keys itself, so this result loses the insertion order that compactJson
// keeps.
QJsonObject OrderedJsonObject::toJsonObject() const
{
    QJsonObject object;
    for (const Member &member : m_members) {
        const auto *inner = std::get_if<OrderedJsonObject>(&member.value);
        object.insert(member.key, inner ? QJsonValue(inner->toJsonObject()) : std::get<QJsonValue>(member.value));
    }
    return object;
}

QByteArray OrderedJsonObject::serialized() const
{
    // For example, {"k":"a/b"} becomes {"k":"a\/b"}.
    return withEscapedSlashes(compactJson());
}

QByteArray OrderedJsonObject::compactJson() const
{
    QByteArray json = "{";
    for (const Member &member : m_members) {
        // More than the opening brace means a member has already been written, so a comma goes
        // first.
        if (json.size() > 1) {
            json += ',';
        }
        const auto *inner = std::get_if<OrderedJsonObject>(&member.value);
        json += ::compactJson(member.key) + ':' + (inner ? inner->compactJson() : ::compactJson(std::get<QJsonValue>(member.value)));
    }
    return json + '}';
}

QString OrderedJsonObject::debugDescription() const
{
    QStringList entries;
    for (const Member &member : m_members) {
        const auto *inner = std::get_if<OrderedJsonObject>(&member.value);
        entries += u'"' + member.key + QStringLiteral("\": ") + (inner ? inner->debugDescription() : ::debugDescription(std::get<QJsonValue>(member.value)));
    }
    return u'[' + entries.join(QStringLiteral(", ")) + u']';
}
