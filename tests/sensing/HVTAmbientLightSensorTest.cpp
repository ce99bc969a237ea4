/*
 * Tests HVTAmbientLightSensor, which reads ambient light from iio-sensor-proxy on the system bus
 * when the proxy offers a light level, and otherwise from the applesmc sysfs attribute. When
 * neither source can be read it stores -1. Tests drive it either with update() for single reads,
 * or with activate(), which reads once at once and then on a timer at updateInterval() until
 * invalidate(). Inputs come from SensorFixture's attribute, dbusmock proxies started and stopped
 * on the test system bus, and QSettings. Results are observed through value(), the valueChanged
 * signal, log lines, and the proxy's call log or ProxyCallMonitor.
 */
#include "HVTAmbientLightSensor.h"

#include "LogCapture.h"
#include "MockControl.h"
#include "QtPrinting.h"
#include "SensorFixture.h"
#include "SensorProxyWatcher.h"

#include <QDBusVariant>
#include <QDir>
#include <QSettings>
#include <QSignalSpy>

#include <cmath>
#include <limits>
#include <stdexcept>

using TestSupport::LogCapture;
using TestSupport::waitUntil;

namespace {

// Log lines as LogCapture renders them, a level prefix followed by the message, and compared
// exactly.
constexpr auto initializeFault = "critical: Failed to initialize AppleLMUController";
constexpr auto openFault = "critical: Failed to open AppleLMUController service";
constexpr auto readFault = "critical: Failed to read legacy sensor value";
constexpr auto initialized = "debug: Initialized legacy sensor";

// The process's proxy watcher once the bus has answered its lookup, as the service holds it
// from its start: a sensor made now reads what the proxy offers at once.
std::shared_ptr<Platform::SensorProxyWatcher> answeredProxyWatcher()
{
    auto watcher = Platform::SensorProxyWatcher::shared();
    // Throwing makes the test fail at once, because gtest reports an exception that escapes a test
    // body as a failure.
    if (!waitUntil([&] { return watcher->hasAnswered(); })) {
        throw std::runtime_error("the proxy lookup was never answered");
    }
    return watcher;
}

} // namespace

using AmbientLightSensor = SensorFixture;

// Without a watcher that has heard from the bus, the first read goes by what is known: nothing
// yet from the proxy. It never waits on the bus; the answer brings the proxy's level.
TEST_F(AmbientLightSensor, readsTheProxyOnceTheBusHasAnsweredWithoutWaitingForIt)
{
    // Both sources exist here. The read during activate() has no answer from the proxy yet, so it
    // takes the attribute's 28.5; the proxy's 321.5 arrives later, within the 5000 ms wait.
    writeLegacyAttribute("(1000000,0)\n");
    const auto proxy = TestSupport::startLightProxy(321.5);
    HVTAmbientLightSensor sensor;
    sensor.activate();
    EXPECT_EQ(sensor.value(), 28.5);
    EXPECT_TRUE(waitUntil([&] { return sensor.value() == 321.5; }, 5000));
    EXPECT_TRUE(proxy->waitForLog(QStringLiteral("ClaimLight")));
}

TEST_F(AmbientLightSensor, startsWithoutReadingOrTimer)
{
    const HVTAmbientLightSensor sensor;
    EXPECT_EQ(sensor.value(), -1.0);
    EXPECT_EQ(sensor.updateInterval(), 5.0);
    EXPECT_EQ(sensor.updateTimer(), nullptr);
}

TEST_F(AmbientLightSensor, storesTheProxyLevelAtActivationAndFollowsItOnTheTimer)
{
    // The applesmc sensor is there too: the proxy comes first.
    writeLegacyAttribute("(1000000,0)\n");
    auto proxy = TestSupport::startLightProxy(321.5);
    {
        // The answered watcher is held across construction, so activate() reads the proxy directly
        // and 321.5 is there at once.
        const auto watcher = answeredProxyWatcher();
        HVTAmbientLightSensor sensor;
        sensor.setUpdateInterval(0.1);
        sensor.activate();
        EXPECT_EQ(sensor.value(), 321.5);
        EXPECT_TRUE(proxy->waitForLog(QStringLiteral("ClaimLight")));

        // A level changed on the mock reaches the sensor through reads on the 0.1 s timer.
        TestSupport::setLightProxyLevel(42.25);
        EXPECT_TRUE(waitUntil([&] { return sensor.value() == 42.25; }));
        EXPECT_TRUE(sensor.isPresent());
    }
    // Leaving the block destroys the sensor, which releases the light; the single ClaimLight shows
    // that the timer's reads never claimed again.
    EXPECT_TRUE(proxy->waitForLog(QStringLiteral("ReleaseLight")));
    EXPECT_EQ(proxy->log().count(QStringLiteral("ClaimLight")), 1);
}

TEST_F(AmbientLightSensor, fallsBackWhileTheProxyIsGoneAndClaimsItAgainWhenItReturns)
{
    writeLegacyAttribute("(1000000,0)\n");
    auto proxy = TestSupport::startLightProxy(100.0);
    const auto watcher = answeredProxyWatcher();
    HVTAmbientLightSensor sensor;
    sensor.setUpdateInterval(0.1);
    sensor.activate();
    ASSERT_EQ(sensor.value(), 100.0);

    // Stopping the mock takes the proxy away, and the next timer reads fall back to the
    // attribute's 28.5.
    proxy.reset();
    EXPECT_TRUE(waitUntil([&] { return sensor.value() == 28.5; }));

    // A new proxy is claimed afresh and then followed: first its starting 200, then a level set
    // afterwards.
    proxy = TestSupport::startLightProxy(200.0);
    EXPECT_TRUE(waitUntil([&] { return sensor.value() == 200.0; }));
    EXPECT_TRUE(proxy->log().contains(QStringLiteral("ClaimLight")));
    TestSupport::setLightProxyLevel(300.0);
    EXPECT_TRUE(waitUntil([&] { return sensor.value() == 300.0; }));
}

// Reads without a light sensor go by what the bus has said: the proxy is looked up once when
// the sensor is made and again when the bus tells of a new proxy; a proxy that gets a sensor
// later says so in a signal.
TEST_F(AmbientLightSensor, takesTheLegacySensorWhileTheProxyHasNoAmbientLightAndLooksItUpOnce)
{
    writeLegacyAttribute("(1000000,0)\n");
    // A proxy made from the iio-sensors-proxy template that does not offer ambient light until
    // HasAmbientLight is set, so reads use the attribute.
    const auto proxy = TestSupport::DBusMock::fromTemplate(QStringLiteral("iio-sensors-proxy"), QStringLiteral("net.hadess.SensorProxy"),
                                                           TestSupport::DBusMock::Bus::system);
    ProxyCallMonitor calls;
    HVTAmbientLightSensor sensor;
    // Five reads lead to only one GetAll, so the proxy's properties are fetched when the sensor is
    // made, not at every read.
    for (int read = 0; read < 5; ++read) {
        sensor.update();
        EXPECT_EQ(sensor.value(), 28.5);
    }
    EXPECT_EQ(calls.methods(), QStringList{QStringLiteral("GetAll")});

    // Turns HasAmbientLight on inside the mock. The sensor learns of it without another GetAll, as
    // the check at the end confirms, and claims the light at a later update.
    TestSupport::callMock(QDBusConnection::systemBus(), QStringLiteral("net.hadess.SensorProxy"), QStringLiteral("/net/hadess/SensorProxy"),
                          QStringLiteral("SetInternalProperty"),
                          {QStringLiteral("net.hadess.SensorProxy"), QStringLiteral("HasAmbientLight"), QVariant::fromValue(QDBusVariant(true))});
    // The wait calls update() itself because this sensor is never activated, so nothing else would
    // read.
    EXPECT_TRUE(waitUntil([&] {
        sensor.update();
        return proxy->log().contains(QStringLiteral("ClaimLight"));
    }));
    TestSupport::setLightProxyLevel(55.0);
    EXPECT_TRUE(waitUntil([&] {
        sensor.update();
        return sensor.value() == 55.0;
    }));
    EXPECT_EQ(calls.methods().filter(QStringLiteral("GetAll")).size(), 1);
}

TEST_F(AmbientLightSensor, findsAProxyThatStartsAfterTheSensorWithoutAskingAtEveryRead)
{
    writeLegacyAttribute("(1000000,0)\n");
    // The monitor is attached before the sensor exists, so the GetAll made at construction is
    // counted.
    ProxyCallMonitor calls;
    HVTAmbientLightSensor sensor;
    sensor.setUpdateInterval(0.1);
    sensor.activate();
    ASSERT_EQ(sensor.value(), 28.5);
    for (int read = 0; read < 5; ++read) {
        sensor.update();
    }
    EXPECT_EQ(calls.methods(), QStringList{QStringLiteral("GetAll")});

    const auto proxy = TestSupport::startLightProxy(150.0);
    EXPECT_TRUE(waitUntil([&] { return sensor.value() == 150.0; }));
    // The proxy appearing on the bus prompts a second GetAll and then ClaimLight; the five updates
    // before it added no calls.
    EXPECT_EQ(calls.methods(), (QStringList{QStringLiteral("GetAll"), QStringLiteral("GetAll"), QStringLiteral("ClaimLight")}));
}

// One row of the conversion table: the attribute's text and the lux it should read as.
struct Conversion {
    const char *attribute;
    double lux;
};

class LegacyConversion : public SensorFixture, public ::testing::WithParamInterface<Conversion>
{
};

TEST_P(LegacyConversion, convertsTheFirstNumber)
{
    writeLegacyAttribute(GetParam().attribute);
    const LogCapture logs({"AmbientLightSensor"});
    HVTAmbientLightSensor sensor;
    sensor.update();
    EXPECT_EQ(sensor.value(), GetParam().lux);
    // A good first read logs nothing but the initialized line.
    EXPECT_EQ(logs.entries(), QStringList{QString::fromLatin1(initialized)});
}

// The expected lux values fit integer (3 × first number) / 100000 in wrapping 64-bit arithmetic,
// minus 1.5 and floored at 0. For example, (66667,0) gives 200001 / 100000 = 2 and so 0.5, while
// (66666,9) gives 1 and so 0; the second number makes no difference.
INSTANTIATE_TEST_SUITE_P(AmbientLightSensor, LegacyConversion,
                         ::testing::Values(Conversion{"(0,0)\n", 0.0}, Conversion{"(66666,9)\n", 0.0}, Conversion{"(66667,0)\n", 0.5},
                                           Conversion{"(1000000,0)\n", 28.5}, Conversion{"(100000,1000000)", 1.5},
                                           // 3 × raw wraps past 2^64 to 2.
                                           Conversion{"(6148914691236517206,0)\n", 0.0},
                                           // (2^64 - 3) / 100000 = 184467440737095.
                                           Conversion{"(18446744073709551615,0)\n", 184467440737093.5}));

TEST_F(AmbientLightSensor, storesMinusOneAtEveryReadAndSaysOnceThatThereIsNoSensor)
{
    const LogCapture logs({"AmbientLightSensor"});
    HVTAmbientLightSensor sensor;
    QSignalSpy stores(&sensor, &HVTAmbientLightSensor::valueChanged);
    // setValue(7.0) is the first store, and each of the five failed reads stores -1 again, giving
    // six signals although the value changes only at the first two.
    sensor.setValue(7.0);
    for (int read = 1; read <= 5; ++read) {
        sensor.update();
        EXPECT_EQ(sensor.value(), -1.0);
        // The missing sensor is logged at the first read only, not at each of the five.
        EXPECT_EQ(logs.count(QString::fromLatin1(initializeFault)), 1) << read;
    }
    EXPECT_EQ(logs.entries().size(), 1);
    EXPECT_FALSE(sensor.isPresent());

    // Every store notifies, also of the same value.
    ASSERT_EQ(stores.size(), 6);
    EXPECT_EQ(stores.at(5).at(0).toDouble(), -1.0);

    // A new activation says it again, once.
    sensor.setUpdateInterval(0.05);
    // Each new activate() logs the fault once more, while its 0.05 s timer reads at least three
    // times.
    for (int activation = 2; activation <= 3; ++activation) {
        sensor.activate();
        const qsizetype afterActivation = stores.size();
        EXPECT_TRUE(waitUntil([&] { return stores.size() >= afterActivation + 3; }));
        sensor.invalidate();
        EXPECT_EQ(logs.count(QString::fromLatin1(initializeFault)), activation);
    }
    EXPECT_EQ(logs.entries().size(), 3);
}

// A sensor that comes and goes (here the proxy's) is said missing once each time it goes.
TEST_F(AmbientLightSensor, saysAMissingSensorOnceEachTimeItGoes)
{
    const LogCapture logs({"AmbientLightSensor"});
    HVTAmbientLightSensor sensor;
    // Reads over and over until the expected value appears, since this sensor is never activated.
    const auto readUntil = [&](double lux) {
        return waitUntil([&] {
            sensor.update();
            return sensor.value() == lux;
        });
    };
    // There is no attribute and no proxy, so the first read logs the fault.
    sensor.update();
    ASSERT_EQ(logs.count(QString::fromLatin1(initializeFault)), 1);

    for (int going = 1; going <= 2; ++going) {
        auto proxy = TestSupport::startLightProxy(100.0 * going);
        ASSERT_TRUE(readUntil(100.0 * going));
        sensor.update();
        // While the proxy serves readings, further reads log nothing more.
        EXPECT_EQ(logs.count(QString::fromLatin1(initializeFault)), going);

        proxy.reset();
        // Once the proxy is gone, the fallback finds no attribute, stores -1 and logs once; the
        // four further reads add nothing, which leaves going + 1 in total.
        ASSERT_TRUE(readUntil(-1.0));
        for (int read = 0; read < 4; ++read) {
            sensor.update();
        }
        EXPECT_EQ(logs.count(QString::fromLatin1(initializeFault)), going + 1);
    }
}

TEST_F(AmbientLightSensor, reportsAnAttributeThatCannotBeOpenedAndTriesAgainAtTheNextRead)
{
    // A directory in place of the attribute: found, but no file to open.
    QDir().mkpath(legacyAttributePath());
    const LogCapture logs({"AmbientLightSensor"});
    HVTAmbientLightSensor sensor;
    // A directory sits where the attribute belongs, so each read tries to open it again and logs
    // the open fault each time.
    sensor.update();
    sensor.update();
    EXPECT_EQ(sensor.value(), -1.0);
    EXPECT_EQ(logs.count(QString::fromLatin1(openFault)), 2);

    QDir(legacyAttributePath()).removeRecursively();
    // With a real file in place, the next read opens it, converts the text to 0.5 and logs
    // initialization once.
    writeLegacyAttribute("(66667,0)\n");
    sensor.update();
    EXPECT_EQ(sensor.value(), 0.5);
    EXPECT_EQ(logs.count(QString::fromLatin1(initialized)), 1);
}

TEST_F(AmbientLightSensor, keepsTheLastReadingWhenAReadFails)
{
    writeLegacyAttribute("(1000000,0)\n");
    const LogCapture logs({"AmbientLightSensor"});
    HVTAmbientLightSensor sensor;
    sensor.update();
    ASSERT_EQ(sensor.value(), 28.5);

    QSignalSpy stores(&sensor, &HVTAmbientLightSensor::valueChanged);
    // Unparsable text, a number too large for 64 bits and an empty file each log the read fault;
    // the earlier 28.5 stays and no store is signalled.
    for (const QByteArray &text : {QByteArray("garbage"), QByteArray("(99999999999999999999,0)"), QByteArray()}) {
        writeLegacyAttribute(text);
        sensor.update();
        EXPECT_EQ(sensor.value(), 28.5) << text.toStdString();
    }
    EXPECT_EQ(logs.count(QString::fromLatin1(readFault)), 3);
    EXPECT_TRUE(stores.isEmpty());

    // The attribute is read afresh each time, through the same open file.
    writeLegacyAttribute("(66667,0)\n");
    // Only one initialized line appears in total: the good read after three failures uses the file
    // opened at the first update.
    sensor.update();
    EXPECT_EQ(sensor.value(), 0.5);
    EXPECT_EQ(logs.count(QString::fromLatin1(initialized)), 1);
}

TEST_F(AmbientLightSensor, activationReadsAtOnceThenOnTheTimerUntilInvalidated)
{
    writeLegacyAttribute("(66667,0)\n");
    HVTAmbientLightSensor sensor;
    sensor.setUpdateInterval(0.1);
    QSignalSpy stores(&sensor, &HVTAmbientLightSensor::valueChanged);
    // activate() stores one reading before it returns and creates a coarse timer at the 0.1 s
    // interval.
    sensor.activate();
    EXPECT_EQ(stores.size(), 1);
    EXPECT_EQ(sensor.value(), 0.5);
    ASSERT_NE(sensor.updateTimer(), nullptr);
    EXPECT_EQ(sensor.updateTimer()->timerType(), Qt::CoarseTimer);

    writeLegacyAttribute("(1000000,0)\n");
    // The timer reads the attribute again and picks up the new text; the three stores include the
    // one made at activation.
    EXPECT_TRUE(waitUntil([&] { return sensor.value() == 28.5 && stores.size() >= 3; }));

    // invalidate() removes the timer, and for 500 ms no store follows even though the attribute
    // has changed.
    sensor.invalidate();
    EXPECT_EQ(sensor.updateTimer(), nullptr);
    const qsizetype afterInvalidate = stores.size();
    writeLegacyAttribute("(66667,0)\n");
    EXPECT_FALSE(waitUntil([&] { return stores.size() > afterInvalidate; }, 500));
    EXPECT_EQ(sensor.value(), 28.5);
}

TEST_F(AmbientLightSensor, aNewIntervalReplacesTheTimerOfAnActiveSensor)
{
    writeLegacyAttribute("(66667,0)\n");
    HVTAmbientLightSensor sensor;
    sensor.setUpdateInterval(10.0);
    sensor.activate();
    const QTimer *slowTimer = sensor.updateTimer();
    ASSERT_NE(slowTimer, nullptr);
    // QTimer counts in milliseconds, so 10.0 s becomes 10000.
    EXPECT_EQ(slowTimer->interval(), 10000);

    // The same interval changes nothing.
    sensor.setUpdateInterval(10.0);
    EXPECT_EQ(sensor.updateTimer(), slowTimer);

    QSignalSpy stores(&sensor, &HVTAmbientLightSensor::valueChanged);
    // A different interval on an active sensor gives a new, running timer at 100 ms.
    sensor.setUpdateInterval(0.1);
    ASSERT_NE(sensor.updateTimer(), nullptr);
    EXPECT_EQ(sensor.updateTimer()->interval(), 100);
    EXPECT_TRUE(sensor.updateTimer()->isActive());
    // The change itself does not read; the new timer does.
    EXPECT_TRUE(stores.isEmpty());
    EXPECT_TRUE(waitUntil([&] { return stores.size() >= 3; }));
}

TEST_F(AmbientLightSensor, aChangedIntervalOnAnInactiveSensorStartsNoTimer)
{
    HVTAmbientLightSensor sensor;
    // The interval is stored, but without activate() there is no timer to start.
    sensor.setUpdateInterval(0.1);
    EXPECT_EQ(sensor.updateInterval(), 0.1);
    EXPECT_EQ(sensor.updateTimer(), nullptr);
}

TEST_F(AmbientLightSensor, rejectsAnIntervalThatIsNotGreaterThanZero)
{
    HVTAmbientLightSensor sensor;
    // Each value throws invalid_argument and the default 5.0 stays; NaN fails the
    // greater-than-zero check just as zero, -0.0 and the negatives do.
    for (const double interval : {0.0, -0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity()}) {
        EXPECT_THROW(sensor.setUpdateInterval(interval), std::invalid_argument) << interval;
        EXPECT_EQ(sensor.updateInterval(), 5.0);
    }
}

TEST_F(AmbientLightSensor, isPresentWithTheFakeSensorSettingOrAnOpenedLegacySensor)
{
    writeLegacyAttribute("(66667,0)\n");
    HVTAmbientLightSensor sensor;
    // Asking never opens the applesmc sensor; a read does.
    EXPECT_FALSE(sensor.isPresent());
    // The read opens the attribute, and from then on the sensor counts as present.
    sensor.update();
    EXPECT_TRUE(sensor.isPresent());

    // Without the sysfs tree a fresh sensor finds nothing, and the setting alone then makes it
    // present, with no further read.
    QDir(m_sysfs.path()).removeRecursively();
    HVTAmbientLightSensor withoutSensor;
    withoutSensor.update();
    EXPECT_FALSE(withoutSensor.isPresent());
    QSettings().setValue(QStringLiteral("HVTFakeSensorSupported"), true);
    EXPECT_TRUE(withoutSensor.isPresent());
}
