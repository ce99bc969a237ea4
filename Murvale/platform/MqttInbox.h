#pragma once

#include "MqttMessageStream.h"

#include <QString>

#include <deque>
#include <map>
#include <mutex>

namespace Platform {

// The received messages on their way from Paho's thread to the client's thread. It holds at
// most `capacity`: a message beyond that is dropped and counted by topic, so that a flood on
// the broker cannot fill the memory or the client's event queue.
class MqttInbox
{
public:
    explicit MqttInbox(std::size_t capacity);

    struct Contents {
        std::deque<MqttMessageStream::Element> elements;
        // Dropped since the last take(), by topic.
        std::map<QString, qint64> dropped;
    };

    // Any thread. `topic` names the element in the count should it be dropped. Returns true
    // when the inbox has just begun to hold something, and the client's thread must be told
    // to take it; until it has, further puts return false.
    bool put(MqttMessageStream::Element element, const QString &topic);
    // Everything held and counted, leaving the inbox empty.
    Contents take();

private:
    const std::size_t m_capacity;
    std::mutex m_mutex;
    Contents m_contents;
    bool m_taking = false;
};

} // namespace Platform
