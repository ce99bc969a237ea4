#pragma once

#include "MqttError.h"

#include <QByteArray>
#include <QString>

class QObject;

#include "Coroutines.h"

#include <deque>
#include <memory>
#include <optional>
#include <variant>

namespace Platform {

class Completion;

struct MqttMessage {
    QString topic;
    QByteArray payload;
    int qos = 0;
    bool retained = false;
    bool duplicate = false;
};

// The PUBLISH messages a client receives from the stream's creation on, in order of arrival.
// It holds at most `capacity` that have not been read: the client drops and counts what comes
// beyond it, so a reader slower than a flood keeps a bounded backlog. It ends when the client
// shuts down.
class MqttMessageStream
{
public:
    // A waiting next() is resumed through `context` (the client).
    MqttMessageStream(QObject *context, std::size_t capacity);

    // The next message, or none once the stream has ended. An element that the client could
    // only report as an error is thrown as MqttError; the stream goes on after it.
    QCoro::Task<std::optional<MqttMessage>> next();

    // A message, or an error that the client reports in its place.
    using Element = std::variant<MqttMessage, MqttError>;

private:
    friend class MqttClient;

    // False when the element was dropped: the stream was full.
    bool push(Element element);
    void close();

    const std::size_t m_capacity;
    std::deque<Element> m_buffer;
    bool m_closed = false;
    QObject *m_context;
    std::shared_ptr<Completion> m_arrival;
};

} // namespace Platform
