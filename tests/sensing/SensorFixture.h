#pragma once

#include "DesktopMocks.h"

#include <QProcess>
#include <QStringList>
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

// The method calls that reach iio-sensor-proxy's bus name on the stand-in system bus, as the bus
// daemon sees them (through dbus-monitor), whether or not a proxy owns the name.
class ProxyCallMonitor
{
public:
    // Returns once the monitor is attached.
    ProxyCallMonitor();
    ~ProxyCallMonitor();

    // The methods called so far, in order ("GetAll", "ClaimLight", ...), up to a mark sent now.
    QStringList methods();

private:
    QProcess m_process;
    QByteArray m_output;
    qsizetype m_marks = 0;
};
