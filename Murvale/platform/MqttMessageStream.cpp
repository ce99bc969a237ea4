/*
 * A bounded queue of messages and errors for one reader: push() fills it and wakes a waiting
 * next(), close() ends it, and next() yields one element per event-loop turn.
 */
#include "MqttMessageStream.h"

#include "Completion.h"

#include <QObject>

namespace Platform {

MqttMessageStream::MqttMessageStream(QObject *context, std::size_t capacity)
    : m_capacity(capacity)
    , m_context(context)
{
}

QCoro::Task<std::optional<MqttMessage>> MqttMessageStream::next()
{
    // Through the event loop also when a message is there: a backlog then never holds the
    // thread for longer than one message takes to handle.
    while (!m_closed) {
        // A fresh completion each round; push() or close() clears and finishes it, waking the
        // reader once.
        const auto arrival = std::make_shared<Completion>(m_context);
        m_arrival = arrival;
        const bool ready = !m_buffer.empty();
        if (ready) {
            QMetaObject::invokeMethod(m_context, [arrival] { arrival->finish(); }, Qt::QueuedConnection);
        }
        co_await *arrival;
        // Woken by close(), the loop ends, but anything still buffered is handed out before
        // nullopt.
        if (ready || !m_buffer.empty()) {
            break;
        }
    }
    if (m_buffer.empty()) {
        co_return std::nullopt;
    }
    Element element = std::move(m_buffer.front());
    m_buffer.pop_front();
    // An error element is removed and rethrown to the reader.
    if (auto *error = std::get_if<MqttError>(&element)) {
        throw *error;
    }
    co_return std::get<MqttMessage>(std::move(element));
}

bool MqttMessageStream::push(Element element)
{
    if (m_closed) {
        // After close() the element is discarded, yet true is returned; false means only a full
        // buffer.
        return true;
    }
    if (m_buffer.size() >= m_capacity) {
        return false;
    }
    m_buffer.push_back(std::move(element));
    if (m_arrival) {
        std::exchange(m_arrival, {})->finish();
    }
    return true;
}

void MqttMessageStream::close()
{
    m_closed = true;
    if (m_arrival) {
        std::exchange(m_arrival, {})->finish();
    }
}

} // namespace Platform
