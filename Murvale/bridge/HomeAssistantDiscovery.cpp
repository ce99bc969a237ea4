#include "HomeAssistantDiscovery.h"

#include "BuildConfig.h"
#include "MachineIdentity.h"

#include <QJsonArray>

namespace {

QJsonObject component(const QString &suffix, const QString &name, const QString &deviceClass)
{
    return QJsonObject{
        {QStringLiteral("p"), QStringLiteral("sensor")},
        {QStringLiteral("name"), name},
        {QStringLiteral("unique_id"), machineIdentifier() + u'-' + suffix},
        {QStringLiteral("state_topic"), fullTopic(suffix)},
        {QStringLiteral("device_class"), deviceClass},
    };
}

} // namespace

QJsonObject discoveryObject()
{
    QJsonObject ambientLight = component(QStringLiteral("ambient-light"), QStringLiteral("Ambient Light"), QStringLiteral("illuminance"));
    ambientLight.insert(QStringLiteral("unit_of_measurement"), QStringLiteral("lx"));
    QJsonObject sleepState = component(QStringLiteral("sleep-state"), QStringLiteral("Sleep State"), QStringLiteral("enum"));
    sleepState.insert(QStringLiteral("options"), QJsonArray{QStringLiteral("awake"), QStringLiteral("sleep")});
    QJsonObject systemAppearance = component(QStringLiteral("system-appearance"), QStringLiteral("System Appearance"), QStringLiteral("enum"));
    systemAppearance.insert(QStringLiteral("options"), QJsonArray{QStringLiteral("light"), QStringLiteral("dark")});

    const QString id = machineIdentifier();
    return QJsonObject{
        {QStringLiteral("state_topic"), fullTopic(availabilityTopicName)},
        {QStringLiteral("dev"), QJsonObject{{QStringLiteral("name"), machineName()}, {QStringLiteral("ids"), id}}},
        {QStringLiteral("o"),
         QJsonObject{
             {QStringLiteral("name"), QStringLiteral("Murvale")},
             {QStringLiteral("sw"), QStringLiteral("1.0.0")},
             {QStringLiteral("url"), QStringLiteral(MURVALE_PRODUCT_URL)},
         }},
        {QStringLiteral("cmps"),
         QJsonObject{
             {id + QStringLiteral("-ambient-light"), ambientLight},
             {id + QStringLiteral("-sleep-state"), sleepState},
             {id + QStringLiteral("-system-appearance"), systemAppearance},
         }},
    };
}

QString discoveryTopic()
{
    return QStringLiteral("homeassistant/device/") + machineIdentifier() + QStringLiteral("/config");
}
