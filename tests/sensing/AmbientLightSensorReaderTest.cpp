/*
 * Tests AmbientLightSensorReader around an HVTAmbientLightSensor that it owns. The reader sets the
 * sensor's interval from its Frequency, mirrors the sensor's value and re-emits only values that
 * changed, and logs activate() and invalidate(). Each test builds a sensor and keeps a raw pointer
 * to drive or inspect it, then moves the sensor into the reader, which owns it from then on.
 * SensorFixture gives each test an empty sysfs root, so there is no light sensor until
 * writeLegacyAttribute creates an applesmc attribute. A last test, which does not use the fixture,
 * checks the static mapping between seconds and Frequency in both directions.
 */
#include "AmbientLightSensorReader.h"

#include "LogCapture.h"
#include "SensorFixture.h"

#include <QSignalSpy>

#include <cmath>
#include <limits>

using Frequency = AmbientLightSensorReader::UpdateFrequency;
using TestSupport::LogCapture;
using TestSupport::waitUntil;

namespace {

// NaN compares unequal to every value, itself included, so it shows how the reader passes on
// readings that can never equal the previous one.
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

// Collects the first argument of each emission as a double, in emission order, so that a whole
// sequence can be checked with one EXPECT_EQ.
QList<double> deliveredValues(const QSignalSpy &spy)
{
    QList<double> values;
    for (const QList<QVariant> &arguments : spy) {
        values += arguments.at(0).toDouble();
    }
    return values;
}

} // namespace

using AmbientLightReader = SensorFixture;

TEST_F(AmbientLightReader, startsWithTheSensorsValueAndItsInterval)
{
    auto sensor = std::make_unique<HVTAmbientLightSensor>();
    // The raw pointer stays valid after the move because the reader holds the sensor until the end
    // of the test.
    const HVTAmbientLightSensor *sensorView = sensor.get();
    // slow sets the sensor's interval to 10 seconds, but constructing the reader starts no timer,
    // and the value is still the sensor's unread -1.
    const AmbientLightSensorReader reader(Frequency::slow, std::move(sensor));
    EXPECT_EQ(reader.ambientLightValue(), -1.0);
    EXPECT_EQ(sensorView->updateInterval(), 10.0);
    EXPECT_EQ(sensorView->updateTimer(), nullptr);

    auto readSensor = std::make_unique<HVTAmbientLightSensor>();
    // A sensor that already holds a value hands it to the reader at construction, so the reader
    // starts at 0.0 instead of -1.
    readSensor->setValue(0.0);
    const AmbientLightSensorReader readerOfReadSensor(Frequency::realtime, std::move(readSensor));
    EXPECT_EQ(readerOfReadSensor.ambientLightValue(), 0.0);
}

TEST_F(AmbientLightReader, passesOnChangesOnlyAndEveryReadingThatIsNotANumber)
{
    auto owned = std::make_unique<HVTAmbientLightSensor>();
    HVTAmbientLightSensor *sensor = owned.get();
    AmbientLightSensorReader reader(Frequency::fast, std::move(owned));
    QSignalSpy changes(&reader, &AmbientLightSensorReader::ambientLightValueChanged);

    // The reader starts at -1, so the first -1 gives no signal and neither does any repeat; -0.0
    // equals 0.0 under ==, so only 5, 6, 0 and -1 reach the spy.
    for (const double stored : {-1.0, 5.0, 5.0, 6.0, 6.0, 0.0, -0.0, -1.0, -1.0}) {
        sensor->setValue(stored);
    }
    EXPECT_EQ(deliveredValues(changes), (QList<double>{5.0, 6.0, 0.0, -1.0}));
    EXPECT_EQ(reader.ambientLightValue(), -1.0);

    changes.clear();
    // Every NaN is passed on because NaN != NaN makes each one count as a change, so three NaNs
    // and then 3.0 give four signals.
    sensor->setValue(notANumber);
    sensor->setValue(notANumber);
    sensor->setValue(notANumber);
    sensor->setValue(3.0);
    ASSERT_EQ(changes.size(), 4);
    EXPECT_TRUE(std::isnan(changes.at(2).at(0).toDouble()));
    EXPECT_EQ(changes.at(3).at(0).toDouble(), 3.0);
    EXPECT_EQ(reader.ambientLightValue(), 3.0);
}

TEST_F(AmbientLightReader, hasTheFirstReadingWhenActivateReturns)
{
    writeLegacyAttribute("(1000000,0)\n");
    AmbientLightSensorReader reader(Frequency::slow, std::make_unique<HVTAmbientLightSensor>());
    QSignalSpy changes(&reader, &AmbientLightSensorReader::ambientLightValueChanged);
    const LogCapture logs({"AmbientLightSensorReader"});
    // activate() reads before it returns, so the value and the signal are already there without
    // running the event loop.
    reader.activate();
    EXPECT_EQ(reader.ambientLightValue(), 28.5);
    EXPECT_EQ(deliveredValues(changes), QList<double>{28.5});
    EXPECT_EQ(logs.entries(), QStringList{QStringLiteral("debug: activate()")});
    EXPECT_TRUE(reader.isPresent());

    // After invalidate() an explicit update() still reads the attribute and converts the new text
    // to 0.5.
    reader.invalidate();
    EXPECT_EQ(logs.entries(), (QStringList{QStringLiteral("debug: activate()"), QStringLiteral("debug: invalidate()")}));
    writeLegacyAttribute("(66667,0)\n");
    reader.update();
    EXPECT_EQ(reader.ambientLightValue(), 0.5);
}

TEST_F(AmbientLightReader, signalsNothingWhileTheSensorFindsNoLight)
{
    auto owned = std::make_unique<HVTAmbientLightSensor>();
    const HVTAmbientLightSensor *sensor = owned.get();
    AmbientLightSensorReader reader(Frequency::realtime, std::move(owned));
    // The sensor emits on every store, including repeats of -1, so three stores prove that the
    // realtime timer ran while the reader stayed silent.
    QSignalSpy reads(sensor, &HVTAmbientLightSensor::valueChanged);
    QSignalSpy changes(&reader, &AmbientLightSensorReader::ambientLightValueChanged);
    reader.activate();
    EXPECT_TRUE(waitUntil([&] { return reads.size() >= 3; }));
    EXPECT_TRUE(changes.isEmpty());
    EXPECT_EQ(reader.ambientLightValue(), -1.0);
    EXPECT_FALSE(reader.isPresent());
}

TEST_F(AmbientLightReader, destructionInvalidatesOnceAlsoWhenNeverActivated)
{
    const LogCapture logs({"AmbientLightSensorReader"});
    {
        // The reader is destroyed at the end of this block without ever being activated, and its
        // destructor still logs invalidate() exactly once.
        const AmbientLightSensorReader reader(Frequency::slow, std::make_unique<HVTAmbientLightSensor>());
    }
    EXPECT_EQ(logs.entries(), QStringList{QStringLiteral("debug: invalidate()")});
}

TEST(AmbientLightReaderFrequency, matchesExactlyOneOfTheThreeIntervals)
{
    // Pairs a number of seconds with the Frequency it should map to, or nullopt where none
    // matches; matching is exact, so 10.000001 and the next double above 0.1 match nothing.
    const struct {
        double seconds;
        std::optional<Frequency> frequency;
    } cases[] = {
        {0.1, Frequency::realtime}, {5.0, Frequency::fast}, {10.0, Frequency::slow}, {1.0, std::nullopt},
        {10.000001, std::nullopt},  {std::nextafter(0.1, 1.0), std::nullopt}, {0.0, std::nullopt}, {notANumber, std::nullopt},
    };
    for (const auto &[seconds, frequency] : cases) {
        EXPECT_EQ(AmbientLightSensorReader::updateFrequency(seconds), frequency) << seconds;
    }
    // Round trip: each Frequency's rawValue maps back to that same Frequency.
    for (const Frequency frequency : {Frequency::realtime, Frequency::fast, Frequency::slow}) {
        EXPECT_EQ(AmbientLightSensorReader::updateFrequency(AmbientLightSensorReader::rawValue(frequency)), frequency);
    }
}
