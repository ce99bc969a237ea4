#include "AmbientLightSensorReader.h"

#include "Logging.h"

#include <array>
#include <utility>

namespace {

constexpr std::array<std::pair<AmbientLightSensorReader::UpdateFrequency, double>, 3> frequencies{{
    {AmbientLightSensorReader::UpdateFrequency::realtime, 0.1},
    {AmbientLightSensorReader::UpdateFrequency::fast, 5.0},
    {AmbientLightSensorReader::UpdateFrequency::slow, 10.0},
}};

} // namespace

double AmbientLightSensorReader::rawValue(UpdateFrequency frequency)
{
    for (const auto &[candidate, seconds] : frequencies) {
        if (candidate == frequency) {
            return seconds;
        }
    }
    Q_UNREACHABLE();
}

std::optional<AmbientLightSensorReader::UpdateFrequency> AmbientLightSensorReader::updateFrequency(double seconds)
{
    for (const auto &[frequency, candidate] : frequencies) {
        if (candidate == seconds) {
            return frequency;
        }
    }
    return std::nullopt;
}

AmbientLightSensorReader::AmbientLightSensorReader(UpdateFrequency updateFrequency, std::unique_ptr<HVTAmbientLightSensor> sensor, QObject *parent)
    : QObject(parent)
    , m_log(Platform::Logging::systemLogger("AmbientLightSensorReader"))
    , m_sensor(std::move(sensor))
{
    m_sensor->setUpdateInterval(rawValue(updateFrequency));
    // Bound to this object, so no store reaches a reader that is gone.
    m_sensorObservation = connect(m_sensor.get(), &HVTAmbientLightSensor::valueChanged, this, &AmbientLightSensorReader::sensorValueChanged);
    m_ambientLightValue = m_sensor->value();
}

AmbientLightSensorReader::~AmbientLightSensorReader()
{
    invalidate();
    disconnect(m_sensorObservation);
}

void AmbientLightSensorReader::activate()
{
    m_log->debug("{}", "activate()");
    m_sensor->activate();
}

void AmbientLightSensorReader::invalidate()
{
    m_log->debug("{}", "invalidate()");
    m_sensor->invalidate();
}

void AmbientLightSensorReader::update()
{
    m_sensor->update();
}

bool AmbientLightSensorReader::isPresent()
{
    return m_sensor->isPresent();
}

void AmbientLightSensorReader::sensorValueChanged(double value)
{
    // The sensor notifies every store. What it stored before is what this reader holds, since
    // every store that differed was taken over; NaN never equals, so it passes every time.
    if (value == m_ambientLightValue) {
        return;
    }
    m_ambientLightValue = value;
    Q_EMIT ambientLightValueChanged(value);
}
