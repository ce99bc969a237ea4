#pragma once

#include "BuildConfig.h"
#include "MachineIdentity.h"

#include <QJsonArray>
#include <QJsonObject>

// The discovery object written out member by member, for comparison with what is built and sent.
inline QJsonObject expectedDiscoveryObject()
{
    const QString id = machineIdentifier();
    const QString prefix = QStringLiteral("murvale/") + id + u'/';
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
    };
}
