#include "HVTAmbientLightSensor.h"

#include "LegacyLightSensor.h"
#include "LightSensorClient.h"
#include "Logging.h"
#include "SensorProxyWatcher.h"

#include <QSettings>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <stdexcept>

namespace {

// Lux from the applesmc sensor's raw value, in unsigned 64-bit arithmetic: the product wraps.
double luxFromRaw(quint64 raw)
{
    const quint64 q = (3 * raw) / 100000;
    return std::max(double(q) - 1.5, 0.0);
}

// QTimer counts whole milliseconds in an int.
std::chrono::milliseconds timerInterval(double seconds)
{
    const double milliseconds = std::round(seconds * 1000.0);
    return std::chrono::milliseconds(qint64(std::clamp(milliseconds, 1.0, double(INT_MAX))));
}

QString sysfsRoot()
{
    return QSettings().value(QStringLiteral("ambientLightSysfsRoot"), QStringLiteral("/sys")).toString();
}

} // namespace

HVTAmbientLightSensor::HVTAmbientLightSensor(QObject *parent)
    : QObject(parent)
    , m_sysfsRoot(sysfsRoot())
    , m_proxy(Platform::SensorProxyWatcher::shared())
    , m_log(Platform::Logging::systemLogger("AmbientLightSensor"))
{
    // Until the bus has answered, the proxy counts as offering nothing: an active sensor reads
    // again as soon as it has.
    connect(m_proxy.get(), &Platform::SensorProxyWatcher::lookedUp, this, [this] {
        if (m_updateTimer) {
            read();
        }
    });
}

HVTAmbientLightSensor::~HVTAmbientLightSensor()
{
    tearDownUpdateTimer();
}

std::optional<double> HVTAmbientLightSensor::copyHIDEvent()
{
    if (!m_client) {
        m_client = Platform::LightSensorClient::create(*m_proxy);
        if (!m_client) {
            return std::nullopt;
        }
    }
    return m_client->lightLevel();
}

void HVTAmbientLightSensor::update()
{
    read();
}

void HVTAmbientLightSensor::read()
{
    if (const std::optional<double> level = copyHIDEvent()) {
        storeReading(*level);
    } else {
        readLegacy();
    }
}

void HVTAmbientLightSensor::initializeLegacySensorObject()
{
    if (m_legacySensor) {
        return;
    }
    const QString path = Platform::LegacyLightSensor::find(m_sysfsRoot);
    if (path.isEmpty()) {
        // Most computers have no light sensor at all: say so when it goes missing, not at every read.
        if (!m_missingSensorReported) {
            m_log->critical("Failed to initialize AppleLMUController");
            m_missingSensorReported = true;
        }
        return;
    }
    m_legacySensor = Platform::LegacyLightSensor::open(path);
    if (!m_legacySensor) {
        m_log->critical("Failed to open AppleLMUController service");
        return;
    }
    m_log->debug("Initialized legacy sensor");
}

void HVTAmbientLightSensor::readLegacy()
{
    initializeLegacySensorObject();
    if (!m_legacySensor) {
        setValue(-1.0);
        return;
    }
    const std::optional<quint64> raw = m_legacySensor->readRaw();
    if (!raw) {
        m_log->critical("Failed to read legacy sensor value");
        return;
    }
    storeReading(luxFromRaw(*raw));
}

void HVTAmbientLightSensor::storeReading(double lux)
{
    m_missingSensorReported = false;
    setValue(lux);
}

void HVTAmbientLightSensor::setUpdateInterval(double seconds)
{
    if (seconds == m_updateInterval) {
        return;
    }
    // Also catches NaN. Enforced in every build: a zero interval would spin the timer.
    if (!(seconds > 0)) {
        throw std::invalid_argument("updateInterval > 0");
    }
    m_updateInterval = seconds;
    if (m_updateTimer) {
        tearDownUpdateTimer();
        setupUpdateTimer();
    }
}

void HVTAmbientLightSensor::activate()
{
    m_missingSensorReported = false;
    setupUpdateTimer();
    read();
}

void HVTAmbientLightSensor::invalidate()
{
    tearDownUpdateTimer();
}

bool HVTAmbientLightSensor::canGetHIDEvent()
{
    return copyHIDEvent().has_value();
}

bool HVTAmbientLightSensor::isPresent()
{
    if (QSettings().value(QStringLiteral("HVTFakeSensorSupported")).toBool()) {
        return true;
    }
    return canGetHIDEvent() || m_legacySensor != nullptr;
}

void HVTAmbientLightSensor::tearDownUpdateTimer()
{
    m_updateTimer.reset();
}

void HVTAmbientLightSensor::setupUpdateTimer()
{
    // An active sensor that is activated again keeps one timer.
    m_updateTimer = std::make_unique<QTimer>();
    // Coarse: the system may move each wake-up a little to group it with others.
    m_updateTimer->setTimerType(Qt::CoarseTimer);
    m_updateTimer->setInterval(timerInterval(m_updateInterval));
    connect(m_updateTimer.get(), &QTimer::timeout, this, &HVTAmbientLightSensor::read);
    m_updateTimer->start();
}

void HVTAmbientLightSensor::setValue(double value)
{
    m_value = value;
    Q_EMIT valueChanged(value);
}

void HVTAmbientLightSensor::setLog(std::shared_ptr<spdlog::logger> log)
{
    m_log = std::move(log);
}

bool HVTAmbientLightSensor::hardwareUsesLegacySensor()
{
    return !Platform::SensorProxyWatcher::shared()->hasAmbientLight();
}
