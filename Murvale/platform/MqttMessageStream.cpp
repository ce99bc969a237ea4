#include "MqttMessageStream.h"

#include "Completion.h"

namespace Platform {

MqttMessageStream::MqttMessageStream(QObject *context)
    : m_context(context)
{
}

QCoro::Task<std::optional<MqttMessage>> MqttMessageStream::next()
{
    while (m_buffer.empty() && !m_closed) {
        const auto arrival = std::make_shared<Completion>(m_context);
        m_arrival = arrival;
        co_await *arrival;
    }
    if (m_buffer.empty()) {
        co_return std::nullopt;
    }
    Element element = std::move(m_buffer.front());
    m_buffer.pop_front();
    if (auto *error = std::get_if<MqttError>(&element)) {
        throw *error;
    }
    co_return std::get<MqttMessage>(std::move(element));
}

void MqttMessageStream::push(Element element)
{
    if (m_closed) {
        return;
    }
    m_buffer.push_back(std::move(element));
    if (m_arrival) {
        std::exchange(m_arrival, {})->finish();
    }
}

void MqttMessageStream::close()
{
    m_closed = true;
    if (m_arrival) {
        std::exchange(m_arrival, {})->finish();
    }
}

} // namespace Platform
