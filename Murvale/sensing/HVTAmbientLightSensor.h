#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>

namespace spdlog {
class logger;
}

namespace Platform {
class LegacyLightSensor;
class LightSensorClient;
class SensorProxyWatcher;
} // namespace Platform

// Reads the ambient light level in lux: once at activation, then on a repeating timer while
// active. The reading comes from iio-sensor-proxy when it offers ambient light, else from the
// applesmc light sensor of Intel Macs. Every reading is stored through setValue(), which
// notifies also when the value stays the same.
class HVTAmbientLightSensor : public QObject
{
    Q_OBJECT
    Q_PROPERTY(double value READ value WRITE setValue NOTIFY valueChanged)
    Q_PROPERTY(double updateInterval READ updateInterval WRITE setUpdateInterval)

public:
    explicit HVTAmbientLightSensor(QObject *parent = nullptr);
    ~HVTAmbientLightSensor() override;

    // The level from iio-sensor-proxy now; none without a proxy that offers ambient light.
    // A missing client is looked for again at every call, in what the bus has told us so far.
    std::optional<double> copyHIDEvent();
    // Reads once at once.
    void update();
    // Seconds between timer reads; an active sensor continues at the new interval. Throws
    // std::invalid_argument for an interval that is not greater than 0.
    void setUpdateInterval(double seconds);
    // Starts the timer, then reads once at once.
    void activate();
    // Stops the timer.
    void invalidate();
    // True with the setting "HVTFakeSensorSupported", when the proxy gives a level now, or once
    // the applesmc sensor has been opened (this never tries to open it).
    bool isPresent();

    // The latest level in lux; -1.0 until a reading is stored and whenever no sensor answers.
    double value() const { return m_value; }
    void setValue(double value);
    double updateInterval() const { return m_updateInterval; }
    // The timer while the sensor is active, else null.
    const QTimer *updateTimer() const { return m_updateTimer.get(); }
    const std::shared_ptr<spdlog::logger> &log() const { return m_log; }
    void setLog(std::shared_ptr<spdlog::logger> log);

    // Whether this machine has no iio-sensor-proxy ambient light, as far as the bus has said.
    static bool hardwareUsesLegacySensor();

Q_SIGNALS:
    // Sent at every store, also of an equal value.
    void valueChanged(double value);

private:
    void read();
    void initializeLegacySensorObject();
    void readLegacy();
    // Stores a level that a sensor gave.
    void storeReading(double lux);
    bool canGetHIDEvent();
    void tearDownUpdateTimer();
    void setupUpdateTimer();

    // The applesmc sensor is looked for under this root ("/sys" but in tests), read once.
    const QString m_sysfsRoot;
    std::shared_ptr<Platform::SensorProxyWatcher> m_proxy;
    std::unique_ptr<Platform::LightSensorClient> m_client;
    std::unique_ptr<Platform::LegacyLightSensor> m_legacySensor;
    double m_value = -1.0;
    double m_updateInterval = 5.0;
    std::unique_ptr<QTimer> m_updateTimer;
    // Whether the missing sensor has been logged since the last activation or reading.
    bool m_missingSensorReported = false;
    std::shared_ptr<spdlog::logger> m_log;
};
