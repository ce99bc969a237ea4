#include "JsonText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>

QByteArray serializedJson(const QJsonObject &object)
{
    // Outside strings, compact JSON has no "/" (numbers, literals and punctuation never hold
    // one), so escaping every "/" escapes exactly those inside strings.
    return QJsonDocument(object).toJson(QJsonDocument::Compact).replace("/", "\\/");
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
        return QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).chopped(1).mid(1));
    }
}
