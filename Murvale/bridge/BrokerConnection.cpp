#include "BrokerConnection.h"

#include "AmbientLightSensorReader.h"
#include "AppearanceObserver.h"
#include "Completion.h"
#include "MqttClient.h"

#include <QTimer>

using namespace std::chrono_literals;

BrokerConnection::BrokerConnection(std::unique_ptr<Platform::MqttClient> client, QObject *parent)
    : QObject(parent)
    , m_client(std::move(client))
{
    QObject::connect(m_client.get(), &Platform::MqttClient::connectionLost, this, [this](const QString &cause) {
        m_lost = true;
        Q_EMIT lost(cause);
    });
}

BrokerConnection::~BrokerConnection()
{
    m_existence.reset();
    m_lifetime.reset();
    stopStatePublishing();
    if (!m_closing && !m_farewellTopic.isEmpty() && !m_lost) {
        // The bound of a disconnect's "OFF".
        m_client->shutdownAfterSaying(m_farewellTopic, m_farewellPayload, 2s);
    } else {
        m_client->shutdown();
    }
    if (m_closing && !m_closeOutcome->closing) {
        closed({Ending::failed, QStringLiteral("the connection went while closing")});
    }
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
    // A bound the user waits out when quitting: a coarse timer may add 5%.
    timer.setTimerType(Qt::PreciseTimer);
    bool gaveUp = false;
    QObject::connect(&timer, &QTimer::timeout, this, [this, &gaveUp, beganClosing = m_closing] {
        if (m_closing != beganClosing) {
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
        if (!gaveUp) {
            throw;
        }
    }
    co_return gaveUp;
}

QCoro::Task<BrokerConnection::Closing> BrokerConnection::close()
{
    const std::shared_ptr<CloseOutcome> outcome = m_closeOutcome;
    if (m_closing) {
        if (!outcome->closing) {
            const auto done = std::make_shared<Platform::Completion>(this);
            outcome->waiters.push_back(done);
            co_await *done;
        }
        co_return *outcome->closing;
    }
    m_closing = true;
    m_lifetime.reset();
    stopStatePublishing();
    m_client->beginClosing();
    const std::weak_ptr<const void> exists = m_existence;
    const Closing closing = co_await sayFarewell();
    if (exists.expired()) {
        co_return *outcome->closing;
    }
    m_client->shutdown();
    closed(closing);
    co_return closing;
}

QCoro::Task<BrokerConnection::Closing> BrokerConnection::sayFarewell()
{
    if (m_farewellTopic.isEmpty() || m_lost) {
        co_return Closing{};
    }
    const std::weak_ptr<const void> exists = m_existence;
    try {
        if (co_await awaitWithin(m_client->publishLastWord(m_farewellTopic, m_farewellPayload), 2s)) {
            co_return Closing{Ending::farewellUnacknowledged, {}};
        }
        if (exists.expired()) {
            co_return Closing{};
        }
        if (co_await awaitWithin(m_client->disconnect(), 1s)) {
            co_return Closing{Ending::disconnectUnfinished, {}};
        }
        co_return Closing{Ending::saidFarewell, {}};
    } catch (const std::exception &error) {
        co_return Closing{Ending::failed, QString::fromUtf8(error.what())};
    }
}

void BrokerConnection::closed(const Closing &closing)
{
    m_closeOutcome->closing = closing;
    for (const auto &waiter : std::exchange(m_closeOutcome->waiters, {})) {
        waiter->finish();
    }
}
