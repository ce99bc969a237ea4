/*
 * One mutex guards the contents and the flag, so puts from Paho's threads and takes on the
 * client's thread see one state.
 */
#include "MqttInbox.h"

namespace Platform {

MqttInbox::MqttInbox(std::size_t capacity)
    : m_capacity(capacity)
{
}

bool MqttInbox::put(MqttMessageStream::Element element, const QString &topic)
{
    std::lock_guard lock(m_mutex);
    if (m_contents.elements.size() >= m_capacity) {
        ++m_contents.dropped[topic];
    } else {
        m_contents.elements.push_back(std::move(element));
    }
    // Only the first put after a take returns true, even when that put was dropped.
    return !std::exchange(m_taking, true);
}

MqttInbox::Contents MqttInbox::take()
{
    std::lock_guard lock(m_mutex);
    m_taking = false;
    return std::exchange(m_contents, {});
}

} // namespace Platform
