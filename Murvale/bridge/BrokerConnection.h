#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <memory>

namespace Platform {
class AppearanceObserver;
class MqttClient;
}
class AmbientLightSensorReader;

// One connection to the broker and everything that lives only while it does: the client, the
// ambient light reader, the appearance observation, and, through the client, every coroutine
// started for it (the command listener, the state publishing). Destroying it shuts the client
// down, which resumes every coroutine awaiting the client; those re-check lifetime() after each
// co_await and, once it has expired, return without touching the connection or the service.
class BrokerConnection : public QObject
{
    Q_OBJECT

public:
    explicit BrokerConnection(std::unique_ptr<Platform::MqttClient> client, QObject *parent = nullptr);
    // Ends the connection if end() has not: the coroutines awaiting the client resume as it goes.
    ~BrokerConnection() override;

    // Ends the connection now: lifetime() expires, the reader and the observation stop and the
    // client shuts down (after its farewell); the coroutines that awaited it resume from the
    // event loop. Then deletes it from the event loop.
    static void retire(std::unique_ptr<BrokerConnection> connection);

    Platform::MqttClient &client() const { return *m_client; }
    // Expires as the connection starts to go.
    std::weak_ptr<const void> lifetime() const { return m_lifetime; }
    // The broker or the network ended the connection.
    bool isLost() const { return m_lost; }

    AmbientLightSensorReader *ambientLightSensor() const { return m_ambientLightSensor.get(); }
    Platform::AppearanceObserver *systemAppearanceObserver() const { return m_systemAppearanceObserver.get(); }
    void setAmbientLightSensor(std::unique_ptr<AmbientLightSensorReader> reader);
    void setSystemAppearanceObserver(std::unique_ptr<Platform::AppearanceObserver> observer);
    // Ends the appearance observation and the ambient light reader.
    void stopStatePublishing();

    // Once the connection has said it is there: ending it while its client is still connected
    // publishes `payload` on `topic` first, so that it never goes without a last word (a
    // DISCONNECT makes the broker drop the will).
    void setFarewell(const QString &topic, const QByteArray &payload);

    // Unless cancelled first, shuts the client down after `bound`, which fails whatever awaits
    // it; abandonReason() then says why.
    void abandonAfter(std::chrono::milliseconds bound, const QString &reason);
    void cancelAbandoning();
    QString abandonReason() const { return m_abandonReason; }

Q_SIGNALS:
    void lost(const QString &cause);

private:
    void end();

    std::shared_ptr<const int> m_lifetime = std::make_shared<const int>(0);
    std::unique_ptr<Platform::MqttClient> m_client;
    std::unique_ptr<AmbientLightSensorReader> m_ambientLightSensor;
    std::unique_ptr<Platform::AppearanceObserver> m_systemAppearanceObserver;
    QString m_farewellTopic;
    QByteArray m_farewellPayload;
    QTimer m_abandonTimer;
    QString m_pendingAbandonReason;
    QString m_abandonReason;
    bool m_lost = false;
};
