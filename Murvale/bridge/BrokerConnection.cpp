/*
 * Owns one broker client and the state sources tied to it, and closes it once. beginClosing
 * expires the lifetime, stops the light and appearance sources, and shuts the client down with a
 * farewell when one is set and the link is not lost. Both close and the destructor go through
 * beginClosing. awaitWithin bounds a single operation by shutting the client down when its time
 * runs out.
 */
#include "BrokerConnection.h"

#include "AmbientLightSensorReader.h"
#include "AppearanceObserver.h"

#include <QTimer>

using namespace std::chrono_literals;

BrokerConnection::BrokerConnection(std::unique_ptr<Platform::MqttClient> client, QObject *parent)
    : QObject(parent)
    , m_client(std::move(client))
{
    // Set before the signal, so that handlers already see isLost() and a later close skips the
    // farewell.
    QObject::connect(m_client.get(), &Platform::MqttClient::connectionLost, this, [this](const QString &cause) {
        m_lost = true;
        Q_EMIT lost(cause);
    });
}

BrokerConnection::~BrokerConnection()
{
    beginClosing();
    // Coroutines awaiting the client resume as it goes, and find the connection gone.
    m_client.reset();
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

QCoro::Task<bool> BrokerConnection::awaitWithin(QCoro::Task<> operation, std::chrono::milliseconds bound)
{
    // In the frame: the connection may go first, and with it the timer's connection.
    QTimer timer;
    timer.setSingleShot(true);
    bool gaveUp = false;
    QObject::connect(&timer, &QTimer::timeout, this, [this, &gaveUp] {
        // A close under way has its own bounds.
        if (m_closing) {
            return;
        }
        gaveUp = true;
        // Not a word more to a broker that does not answer.
        m_client->shutdown();
    });
    timer.start(bound);
    try {
        co_await std::move(operation);
    } catch (const std::exception &) {
        // Once the operation is given up, the failure caused by the shutdown is its expected end
        // and is swallowed; any other exception reaches the caller.
        if (!gaveUp) {
            throw;
        }
    }
    co_return gaveUp;
}

void BrokerConnection::beginClosing()
{
    // Placed before the check, so every call expires the lifetime, even when closing has already
    // begun.
    m_lifetime.reset();
    if (m_closing) {
        return;
    }
    m_closing = true;
    stopStatePublishing();
    std::optional<Platform::MqttClient::LastWord> farewell;
    if (!m_farewellTopic.isEmpty() && !m_lost) {
        // A lost connection cannot publish, so it gets a plain shutdown with no farewell.
        farewell = Platform::MqttClient::LastWord{m_farewellTopic, m_farewellPayload, 2s, 1s};
    }
    m_client->shutdown(std::move(farewell));
}

QCoro::Task<BrokerConnection::Closing> BrokerConnection::close()
{
    beginClosing();
    return m_client->closed();
}
