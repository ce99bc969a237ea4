#include "BrokerConnection.h"

#include "AmbientLightSensorReader.h"
#include "AppearanceObserver.h"
#include "MqttClient.h"

BrokerConnection::BrokerConnection(std::unique_ptr<Platform::MqttClient> client, QObject *parent)
    : QObject(parent)
    , m_client(std::move(client))
{
    QObject::connect(m_client.get(), &Platform::MqttClient::connectionLost, this, [this](const QString &cause) {
        m_lost = true;
        Q_EMIT lost(cause);
    });
    m_abandonTimer.setSingleShot(true);
    // A bound the user waits out when quitting: a coarse timer may add 5%.
    m_abandonTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_abandonTimer, &QTimer::timeout, this, [this] {
        m_abandonReason = m_pendingAbandonReason;
        // Not a word more to a broker that does not answer.
        m_client->shutdown();
    });
}

BrokerConnection::~BrokerConnection()
{
    end();
    // Coroutines awaiting the client resume as it goes, and find the connection gone.
    m_client.reset();
}

void BrokerConnection::retire(std::unique_ptr<BrokerConnection> connection)
{
    if (connection) {
        connection->end();
        connection.release()->deleteLater();
    }
}

void BrokerConnection::end()
{
    m_lifetime.reset();
    m_abandonTimer.stop();
    stopStatePublishing();
    if (m_farewellTopic.isEmpty() || m_lost) {
        m_client->shutdown();
    } else {
        // The bound of a disconnect's "OFF".
        m_client->shutdownAfterSaying(m_farewellTopic, m_farewellPayload, std::chrono::seconds(2));
    }
}

void BrokerConnection::setFarewell(const QString &topic, const QByteArray &payload)
{
    m_farewellTopic = topic;
    m_farewellPayload = payload;
}

void BrokerConnection::setAmbientLightSensor(std::unique_ptr<AmbientLightSensorReader> reader)
{
    m_ambientLightSensor = std::move(reader);
}

void BrokerConnection::setSystemAppearanceObserver(std::unique_ptr<Platform::AppearanceObserver> observer)
{
    m_systemAppearanceObserver = std::move(observer);
}

void BrokerConnection::stopStatePublishing()
{
    m_systemAppearanceObserver.reset();
    if (m_ambientLightSensor) {
        m_ambientLightSensor->invalidate();
    }
    m_ambientLightSensor.reset();
}

void BrokerConnection::abandonAfter(std::chrono::milliseconds bound, const QString &reason)
{
    m_pendingAbandonReason = reason;
    m_abandonTimer.start(bound);
}

void BrokerConnection::cancelAbandoning()
{
    m_abandonTimer.stop();
}
