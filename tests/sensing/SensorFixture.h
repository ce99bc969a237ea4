#pragma once

#include "DBusSandbox.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// A sysfs root of our own for the applesmc light attribute, and the means to put
// iio-sensor-proxy on the stand-in system bus. Without either, a sensor finds no light sensor.
class SensorFixture : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes the attribute's text, creating the applesmc device on first use.
    void writeLegacyAttribute(const QByteArray &text);
    QString legacyAttributePath() const;

    // iio-sensor-proxy with an ambient light sensor at the given level.
    static std::unique_ptr<TestSupport::DBusMock> startProxy(double lightLevel);
    // Sets the proxy's level; the proxy tells its claimants.
    static void setProxyLevel(double lightLevel);

    QTemporaryDir m_sysfs;
};
