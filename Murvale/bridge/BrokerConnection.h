#pragma once

#include "Coroutines.h"
#include "MqttClient.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

namespace Platform {
class AppearanceObserver;
}
class AmbientLightSensorReader;

// One connection to the broker and everything that lives only while it does: the client, the
// ambient light reader, the appearance observation, and, through the client, every coroutine
// started for it (the command listener, the state publishing). Those re-check lifetime() after
// each co_await and, once it has expired, return without touching the connection or the service.
//
// Once it begins to close, a connection says nothing but its farewell: its lifetime expires,
// which ends the listener and the state publishing, and its client refuses every other publish.
class BrokerConnection : public QObject
{
    Q_OBJECT

public:
    using Closing = Platform::MqttClient::Closing;
    using Ending = Platform::MqttClient::Ending;

    explicit BrokerConnection(std::unique_ptr<Platform::MqttClient> client, QObject *parent = nullptr);
    // Closes it, if that has not begun: a farewell still to say, or under way, is finished on
    // the client's own threads within its bounds. Nothing here waits for the broker.
    ~BrokerConnection() override;

    Platform::MqttClient &client() const { return *m_client; }
    // Expires as the connection begins to close, and at the latest as it goes.
    std::weak_ptr<const void> lifetime() const { return m_lifetime; }
    // The broker or the network ended the connection.
    bool isLost() const { return m_lost; }
    bool isClosing() const { return m_closing; }
    // Whether closing it now would say the farewell.
    bool hasFarewellToSay() const { return !m_farewellTopic.isEmpty() && !m_lost && !m_closing; }

    AmbientLightSensorReader *ambientLightSensor() const { return m_ambientLightSensor.get(); }
    Platform::AppearanceObserver *systemAppearanceObserver() const { return m_systemAppearanceObserver.get(); }
    void setAmbientLightSensor(std::unique_ptr<AmbientLightSensorReader> reader);
    void setSystemAppearanceObserver(std::unique_ptr<Platform::AppearanceObserver> observer);
    // Ends the appearance observation and the ambient light reader.
    void stopStatePublishing();

    // Once the connection has said it is there: closing it while its client is still connected
    // publishes `payload` on `topic` first, so that it never goes without a last word (a
    // DISCONNECT makes the broker drop the will).
    void setFarewell(const QString &topic, const QByteArray &payload);

    // Awaits `operation`; after `bound` gives it up: the client shuts down, which fails it.
    // Returns whether it was given up, and throws what it threw otherwise.
    QCoro::Task<bool> awaitWithin(QCoro::Task<> operation, std::chrono::milliseconds bound);

    // Begins closing (once) and returns when it has closed: the farewell waits at most 2 s for
    // its acknowledgement and the disconnect at most 1 s more; then the client is dropped all
    // the same. Any number of callers may wait for the same close.
    QCoro::Task<Closing> close();

Q_SIGNALS:
    void lost(const QString &cause);

private:
    void beginClosing();

    std::shared_ptr<const int> m_lifetime = std::make_shared<const int>(0);
    std::unique_ptr<Platform::MqttClient> m_client;
    std::unique_ptr<AmbientLightSensorReader> m_ambientLightSensor;
    std::unique_ptr<Platform::AppearanceObserver> m_systemAppearanceObserver;
    QString m_farewellTopic;
    QByteArray m_farewellPayload;
    bool m_lost = false;
    bool m_closing = false;
};
