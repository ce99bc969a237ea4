#pragma once

#include <optional>
#include <stdexcept>
#include <string>

namespace Platform {

// A failed MQTT operation. A connect that the broker refused carries the CONNACK return code.
class MqttError : public std::runtime_error
{
public:
    explicit MqttError(const std::string &message, std::optional<int> connackReturnCode = std::nullopt);

    // From a Paho result or failure code and its optional text.
    static MqttError fromCode(int code, const char *detail = nullptr);
    static MqttError refused(int connackReturnCode);
    // The operation was ended by the client's own shut-down: not a fault, the owner ended it.
    static MqttError shutDown();

    std::optional<int> connackReturnCode() const { return m_connackReturnCode; }
    bool isShutDown() const { return m_shutDown; }

private:
    std::optional<int> m_connackReturnCode;
    bool m_shutDown = false;
};

} // namespace Platform
