/*
 * Builds the discovery message the tests expect, in two forms: a QJsonObject for comparing
 * structure and exact bytes for comparing the payload as sent. Both take the identifier from
 * machineIdentifier() and the device name from machineName(), so they follow whatever those return
 * on the machine running the tests. The message holds a state topic, a device block, an origin
 * block, three sensor components keyed by identifier-prefixed ids, and availability members with
 * ON and OFF payloads. Only the byte form fixes member order and escaping, because QJsonObject
 * keeps its keys sorted.
 */
#pragma once

#include "BuildConfig.h"
#include "MachineIdentity.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

// The discovery object written out member by member, for comparison with what is built and sent.
inline QJsonObject expectedDiscoveryObject()
{
    // Every topic and unique_id below derives from this value; with an identifier "abc", the sleep
    // sensor's key and unique_id are both "abc-sleep-state".
    const QString id = machineIdentifier();
    // The prefix ends in "/", so appending "state" gives "murvale/<id>/state", which serves as
    // both the top-level state_topic and the availability_topic.
    const QString prefix = QStringLiteral("murvale/") + id + u'/';
    // QJsonObject sorts its keys, so the order written here does not matter when comparing
    // objects; only expectedDiscoveryBytes depends on member order.
    return QJsonObject{
        {QStringLiteral("state_topic"), prefix + QStringLiteral("state")},
        {QStringLiteral("dev"), QJsonObject{{QStringLiteral("name"), machineName()}, {QStringLiteral("ids"), id}}},
        {QStringLiteral("o"),
         QJsonObject{{QStringLiteral("name"), QStringLiteral("Murvale")}, {QStringLiteral("sw"), QStringLiteral("1.0.0")}, {QStringLiteral("url"), QStringLiteral(MURVALE_PRODUCT_URL)}}},
        {QStringLiteral("cmps"),
         QJsonObject{
             {id + QStringLiteral("-ambient-light"),
              QJsonObject{
                  {QStringLiteral("p"), QStringLiteral("sensor")},
                  {QStringLiteral("name"), QStringLiteral("Ambient Light")},
                  {QStringLiteral("unique_id"), id + QStringLiteral("-ambient-light")},
                  {QStringLiteral("state_topic"), prefix + QStringLiteral("ambient-light")},
                  {QStringLiteral("device_class"), QStringLiteral("illuminance")},
                  {QStringLiteral("unit_of_measurement"), QStringLiteral("lx")},
              }},
             {id + QStringLiteral("-sleep-state"),
              QJsonObject{
                  {QStringLiteral("p"), QStringLiteral("sensor")},
                  {QStringLiteral("name"), QStringLiteral("Sleep State")},
                  {QStringLiteral("unique_id"), id + QStringLiteral("-sleep-state")},
                  {QStringLiteral("state_topic"), prefix + QStringLiteral("sleep-state")},
                  {QStringLiteral("device_class"), QStringLiteral("enum")},
                  {QStringLiteral("options"), QJsonArray{QStringLiteral("awake"), QStringLiteral("sleep")}},
              }},
             {id + QStringLiteral("-system-appearance"),
              QJsonObject{
                  {QStringLiteral("p"), QStringLiteral("sensor")},
                  {QStringLiteral("name"), QStringLiteral("System Appearance")},
                  {QStringLiteral("unique_id"), id + QStringLiteral("-system-appearance")},
                  {QStringLiteral("state_topic"), prefix + QStringLiteral("system-appearance")},
                  {QStringLiteral("device_class"), QStringLiteral("enum")},
                  {QStringLiteral("options"), QJsonArray{QStringLiteral("light"), QStringLiteral("dark")}},
              }},
         }},
        {QStringLiteral("availability_topic"), prefix + QStringLiteral("state")},
        {QStringLiteral("payload_available"), QStringLiteral("ON")},
        {QStringLiteral("payload_not_available"), QStringLiteral("OFF")},
    };
}

// The discovery payload byte for byte: the device's members in their order, then the three
// availability members; compact, UTF-8, every "/" written as "\/".
inline QByteArray expectedDiscoveryBytes()
{
    // Turns text into a JSON string literal, quotes included, by letting Qt do the escaping: "a/b"
    // becomes ["a/b"] in compact form, chopped(1) and mid(1) strip the brackets to leave "a/b",
    // and the replace then gives "a\/b".
    const auto quoted = [](const QString &text) {
        return QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact).chopped(1).mid(1).replace("/", "\\/");
    };
    // Kept as UTF-8 bytes so that it can be spliced into the byte template.
    const QByteArray id = machineIdentifier().toUtf8();
    // ID, NAME and URL are placeholders; NAME and URL stand unquoted because quoted() supplies the
    // quotes and escaping, while ID sits inside literal quotes.
    QByteArray json = R"({"state_topic":"murvale\/ID\/state","dev":{"name":NAME,"ids":"ID"},"o":{"name":"Murvale","sw":"1.0.0","url":URL},)"
                      R"("cmps":{"ID-ambient-light":{"p":"sensor","name":"Ambient Light","unique_id":"ID-ambient-light",)"
                      R"("state_topic":"murvale\/ID\/ambient-light","device_class":"illuminance","unit_of_measurement":"lx"},)"
                      R"("ID-sleep-state":{"p":"sensor","name":"Sleep State","unique_id":"ID-sleep-state",)"
                      R"("state_topic":"murvale\/ID\/sleep-state","device_class":"enum","options":["awake","sleep"]},)"
                      R"("ID-system-appearance":{"p":"sensor","name":"System Appearance","unique_id":"ID-system-appearance",)"
                      R"("state_topic":"murvale\/ID\/system-appearance","device_class":"enum","options":["light","dark"]}},)"
                      R"("availability_topic":"murvale\/ID\/state","payload_available":"ON","payload_not_available":"OFF"})";
    // The identifier first: the name may hold anything.
    return json.replace("ID", id).replace("NAME", quoted(machineName())).replace("URL", quoted(QStringLiteral(MURVALE_PRODUCT_URL)));
}
