/*
 * Gives GoogleTest PrintTo overloads so that failed comparisons show what a Config or Status
 * holds: a Config as its four fields, and a Status as its description followed by its error kind
 * or its connected Config.
 */
#pragma once

#include "MQTTService.h"

#include <ostream>

// Readable GoogleTest failure messages for the service's value types.
inline void PrintTo(const MQTTService::Config &config, std::ostream *out)
{
    *out << "Config{" << config.host.toStdString() << ", " << config.port << ", " << config.username.toStdString() << ", "
         << config.password.toStdString() << '}';
}

inline void PrintTo(const MQTTService::Status &status, std::ostream *out)
{
    *out << status.description().toStdString();
    if (status.kind() == MQTTService::Status::Case::error) {
        *out << (status.carriedError() == MQTTService::Error::notAuthorized ? " notAuthorized" : " generic");
    } else if (status.kind() == MQTTService::Status::Case::connected) {
        *out << ' ';
        PrintTo(status.carriedConfig(), out);
    }
}
