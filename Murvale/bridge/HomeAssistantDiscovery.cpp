/*
 * Builds Home Assistant's device discovery message for this computer, and its topic. A single
 * helper makes each of the three sensors, deriving its unique id and state topic from a suffix.
 * The device and origin blocks name the machine and the program, and one availability topic serves
 * as both the device's state topic and its availability topic. Member order is kept because
 * OrderedJsonObject writes members in the order they were inserted.
 */
#include "HomeAssistantDiscovery.h"

#include "BuildConfig.h"
#include "MachineIdentity.h"

#include <QJsonArray>

namespace {

OrderedJsonObject component(const QString &suffix, const QString &name, const QString &deviceClass)
{
    OrderedJsonObject component;
    // For "ambient-light" this gives unique_id "<id>-ambient-light" and state topic
    // fullTopic("ambient-light"); the caller uses the same unique_id text as the component's key.
    component.insert(QStringLiteral("p"), QStringLiteral("sensor"))
        .insert(QStringLiteral("name"), name)
        .insert(QStringLiteral("unique_id"), machineIdentifier() + u'-' + suffix)
        .insert(QStringLiteral("state_topic"), fullTopic(suffix))
        .insert(QStringLiteral("device_class"), deviceClass);
    return component;
}

} // namespace

OrderedJsonObject discoveryObject()
{
    const QString id = machineIdentifier();
    OrderedJsonObject device;
    // "ids" ties the device to the same identifier that prefixes each component key.
    device.insert(QStringLiteral("name"), machineName()).insert(QStringLiteral("ids"), id);
    OrderedJsonObject origin;
    origin.insert(QStringLiteral("name"), QStringLiteral("Murvale"))
        .insert(QStringLiteral("sw"), QStringLiteral("1.0.0"))
        .insert(QStringLiteral("url"), QStringLiteral(MURVALE_PRODUCT_URL));
    OrderedJsonObject components;
    // insert returns the component itself, so the unit is added to the helper's object before that
    // object is copied into components.
    components.insert(id + QStringLiteral("-ambient-light"),
                      component(QStringLiteral("ambient-light"), QStringLiteral("Ambient Light"), QStringLiteral("illuminance"))
                          .insert(QStringLiteral("unit_of_measurement"), QStringLiteral("lx")));
    components.insert(id + QStringLiteral("-sleep-state"),
                      component(QStringLiteral("sleep-state"), QStringLiteral("Sleep State"), QStringLiteral("enum"))
                          .insert(QStringLiteral("options"), QJsonArray{QStringLiteral("awake"), QStringLiteral("sleep")}));
    components.insert(id + QStringLiteral("-system-appearance"),
                      component(QStringLiteral("system-appearance"), QStringLiteral("System Appearance"), QStringLiteral("enum"))
                          .insert(QStringLiteral("options"), QJsonArray{QStringLiteral("light"), QStringLiteral("dark")}));

    // The "ON" and "OFF" published on this topic are the texts that payload_available and
    // payload_not_available name below.
    const QString availabilityTopic = fullTopic(availabilityTopicName);
    OrderedJsonObject discovery;
    discovery.insert(QStringLiteral("state_topic"), availabilityTopic)
        .insert(QStringLiteral("dev"), device)
        .insert(QStringLiteral("o"), origin)
        .insert(QStringLiteral("cmps"), components)
        // Home Assistant follows availability only through these, never through "state_topic":
        // without them a computer that is off shows its last values as current.
        .insert(QStringLiteral("availability_topic"), availabilityTopic)
        .insert(QStringLiteral("payload_available"), QStringLiteral("ON"))
        .insert(QStringLiteral("payload_not_available"), QStringLiteral("OFF"));
    return discovery;
}

QString discoveryTopic()
{
    return QStringLiteral("homeassistant/device/") + machineIdentifier() + QStringLiteral("/config");
}
