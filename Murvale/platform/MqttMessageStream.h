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

// The PUBLISH messages a client receives from the stream's creation on, in order of arrival,
// buffered without limit. It ends when the client shuts down.
class MqttMessageStream
{
public:
    // A waiting next() is resumed through `context` (the client).
    explicit MqttMessageStream(QObject *context);

    // The next message, or none once the stream has ended. An element that the client could
    // only report as an error is thrown as MqttError; the stream goes on after it.
    QCoro::Task<std::optional<MqttMessage>> next();

private:
    friend class MqttClient;
    using Element = std::variant<MqttMessage, MqttError>;

    void push(Element element);
    void close();

    std::deque<Element> m_buffer;
    bool m_closed = false;
    QObject *m_context;
    std::shared_ptr<Completion> m_arrival;
};

} // namespace Platform
