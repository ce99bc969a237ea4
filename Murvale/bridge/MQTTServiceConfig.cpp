/*
 * Converts the MQTT connection settings to and from a JSON object with four members (host, port,
 * username and password), and gives a text form for logs that hides the password. fromJson checks
 * the text in order: it must parse, be an object, and have each member with the right JSON type.
 * It throws std::invalid_argument at the first failure, and members beyond the four are ignored.
 * Equality compares the strings after Unicode canonical decomposition, so the same text typed in
 * composed or decomposed form counts as the same setting.
 */
#include "MQTTService.h"

#include "JsonText.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <cmath>
#include <stdexcept>

namespace {

QString masked(QString password)
{
    // One match of ".*" takes the whole password, so the output does not grow with it and shows
    // none of its characters.
    static const QRegularExpression anything(QStringLiteral(".*"));
    return password.replace(anything, QStringLiteral("*"));
}

QJsonValue member(const QJsonObject &object, const QString &key, QJsonValue::Type type)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined()) {
        throw std::invalid_argument("missing member \"" + key.toStdString() + '"');
    }
    if (value.type() != type) {
        throw std::invalid_argument("member \"" + key.toStdString() + "\" has the wrong type");
    }
    return value;
}

qint64 wholeNumber(const QJsonValue &value)
{
    const QVariant number = value.toVariant();
    // A number that the parser kept as an integer is taken exactly, with no trip through double.
    if (number.typeId() == QMetaType::LongLong) {
        return number.toLongLong();
    }
    // Otherwise the double must be whole and inside qint64's range: 1883.0 gives 1883, while
    // 1883.5 and 1e19 throw.
    const double d = value.toDouble();
    // 2^63 is exactly representable; everything below it in magnitude fits.
    if (std::trunc(d) != d || d < -9223372036854775808.0 || d >= 9223372036854775808.0) {
        throw std::invalid_argument("member \"port\" is not a 64-bit whole number");
    }
    return qint64(d);
}

} // namespace

QString MQTTService::Config::description() const
{
    return QStringLiteral("Config {\n  host: %1,\n  port: %2,\n  username: %3,\n  password: %4\n}").arg(host, QString::number(port), username, masked(password));
}

QByteArray MQTTService::Config::toJson() const
{
    return serializedJson(QJsonObject{
        {QStringLiteral("host"), host},
        {QStringLiteral("port"), port},
        {QStringLiteral("username"), username},
        {QStringLiteral("password"), password},
    });
}

MQTTService::Config MQTTService::Config::fromJson(const QByteArray &json)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        // Where, not what: the text around the fault may be the password.
        throw std::invalid_argument("not JSON: " + parseError.errorString().toStdString() + " at offset " + std::to_string(parseError.offset));
    }
    if (!document.isObject()) {
        throw std::invalid_argument("not a JSON object");
    }
    const QJsonObject object = document.object();
    Config config;
    config.host = member(object, QStringLiteral("host"), QJsonValue::String).toString();
    // Qt gives every JSON number the Double type, so integers pass this check and wholeNumber then
    // rejects fractions.
    config.port = wholeNumber(member(object, QStringLiteral("port"), QJsonValue::Double));
    config.username = member(object, QStringLiteral("username"), QJsonValue::String).toString();
    config.password = member(object, QStringLiteral("password"), QJsonValue::String).toString();
    return config;
}

bool operator==(const MQTTService::Config &a, const MQTTService::Config &b)
{
    const auto same = [](const QString &x, const QString &y) {
        // The direct comparison settles the common case without normalizing; otherwise "é" written
        // as U+00E9 and as "e" plus U+0301 compare equal.
        return x == y || x.normalized(QString::NormalizationForm_D) == y.normalized(QString::NormalizationForm_D);
    };
    return same(a.host, b.host) && a.port == b.port && same(a.username, b.username) && same(a.password, b.password);
}
