#pragma once

#include "HVTAmbientLightSensor.h"

#include <QObject>

#include <memory>
#include <optional>

namespace spdlog {
class logger;
}

// Turns a sensor into one observable value that changes only when the reading does.
class AmbientLightSensorReader : public QObject
{
    Q_OBJECT
    Q_PROPERTY(double ambientLightValue READ ambientLightValue NOTIFY ambientLightValueChanged)

public:
    // How often the sensor reads: every 0.1, 5 or 10 seconds.
    enum class UpdateFrequency { realtime, fast, slow };
    Q_ENUM(UpdateFrequency)

    // The frequency's interval in seconds.
    static double rawValue(UpdateFrequency frequency);
    // The frequency whose interval is exactly `seconds`; none for any other number.
    static std::optional<UpdateFrequency> updateFrequency(double seconds);

    // Sets the sensor's interval and takes its current value (-1.0 for a sensor that has not
    // read yet).
    AmbientLightSensorReader(UpdateFrequency updateFrequency, std::unique_ptr<HVTAmbientLightSensor> sensor, QObject *parent = nullptr);
    // Invalidates the sensor, also one that was never activated.
    ~AmbientLightSensorReader() override;

    // Starts the sensor's timer and reads at once, so a reading is here when this returns.
    void activate();
    // Stops the sensor's timer.
    void invalidate();
    // Reads once at once.
    void update();
    bool isPresent();

    // The latest changed reading in lux; -1.0 means no reading.
    double ambientLightValue() const { return m_ambientLightValue; }

Q_SIGNALS:
    void ambientLightValueChanged(double value);

private:
    void sensorValueChanged(double value);

    std::shared_ptr<spdlog::logger> m_log;
    std::unique_ptr<HVTAmbientLightSensor> m_sensor;
    double m_ambientLightValue = 0.0;
    QMetaObject::Connection m_sensorObservation;
};
