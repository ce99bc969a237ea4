/*
 * Builds the errors the client throws: a Paho code becomes a numbered message with Paho's text and
 * an optional detail, a positive code becomes a CONNACK refusal that keeps its return code, and
 * the shut-down error carries a flag.
 */
#include "MqttError.h"

#include <MQTTAsync.h>

#include <array>

namespace Platform {

MqttError::MqttError(const std::string &message, std::optional<int> connackReturnCode)
    : std::runtime_error(message)
    , m_connackReturnCode(connackReturnCode)
{
}

MqttError MqttError::fromCode(int code, const char *detail)
{
    // Only a positive code is read as a CONNACK return code; zero and negative codes get the
    // generic message.
    if (code > 0) {
        return refused(code);
    }
    std::string message = "MQTT error " + std::to_string(code);
    if (const char *text = MQTTAsync_strerror(code)) {
        message += std::string(": ") + text;
    }
    if (detail != nullptr && *detail != '\0') {
        message += std::string(" (") + detail + ")";
    }
    return MqttError(message);
}

MqttError MqttError::refused(int connackReturnCode)
{
    static constexpr std::array reasons = {
        "unacceptable protocol version",
        "identifier rejected",
        "server unavailable",
        "bad user name or password",
        "not authorized",
    };
    // The table is indexed from 1, so 4 gives "connection refused: bad user name or password
    // (return code 4)", while 6 gives "unrecognized return code".
    const bool known = connackReturnCode >= 1 && connackReturnCode <= int(reasons.size());
    return MqttError(std::string("connection refused: ") + (known ? reasons[connackReturnCode - 1] : "unrecognized return code")
                         + " (return code " + std::to_string(connackReturnCode) + ")",
                     connackReturnCode);
}

MqttError MqttError::shutDown()
{
    MqttError error("the client has been shut down");
    error.m_shutDown = true;
    return error;
}

} // namespace Platform
