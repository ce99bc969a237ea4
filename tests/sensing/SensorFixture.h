#pragma once

#include "DesktopMocks.h"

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

    QTemporaryDir m_sysfs;
};
