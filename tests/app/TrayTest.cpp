// The program as the desktop sees it: started as its own process on an X server (Xvfb), its tray
// item read and clicked through a StatusNotifierWatcher on the sandbox session bus.
#include "FakeBroker.h"
#include "MenuContentView.h"
#include "MosquittoBroker.h"
#include "SecretService.h"
#include "StatusView.h"
#include "TrayHost.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>

#include "QtPrinting.h"

#include <gtest/gtest.h>

#include <csignal>

using Config = MQTTService::Config;
using Status = MQTTService::Status;
using TestSupport::DBusMock;
using TestSupport::StatusNotifierHost;
using TestSupport::waitUntil;

namespace {

using Entry = StatusNotifierHost::MenuEntry;

// The settings the program reads: its own file under the sandbox's XDG_CONFIG_HOME.
QSettings programSettings()
{
    return QSettings(QStringLiteral("Murvale"), QStringLiteral("Murvale"));
}

void storeConfig(const Config &config)
{
    QSettings settings(QStringLiteral("Murvale"), QStringLiteral("Murvale"));
    settings.setValue(QStringLiteral("mqttConfig"), config.toJson());
}

Config brokerAt(quint16 port)
{
    return Config{QStringLiteral("127.0.0.1"), port, QString(), QString()};
}

// The program, started on the virtual display with the sandbox's buses and folders.
class Program
{
public:
    // `sessionBus`: another session bus for the program than the sandbox's, if any.
    explicit Program(const TestSupport::VirtualDisplay &display, const QString &sessionBus = QString())
    {
        QProcessEnvironment environment = display.environment();
        if (!sessionBus.isEmpty()) {
            environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), sessionBus);
        }
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral(MURVALE_PROGRAM), QStringList());
    }
    ~Program()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    void signal(int signalNumber) { ::kill(pid_t(m_process.processId()), signalNumber); }
    bool waitForExit() { return waitUntil([&] { return m_process.state() == QProcess::NotRunning; }); }
    int exitCode() const { return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1; }
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    QString output() { return QString::fromUtf8(m_process.readAll()); }

private:
    QProcess m_process;
};

bool settingsWindowShown(const TestSupport::VirtualDisplay &display)
{
    QProcess list;
    list.start(QStringLiteral("xwininfo"), {QStringLiteral("-display"), display.name(), QStringLiteral("-name"), QStringLiteral("Murvale Settings")});
    list.waitForFinished();
    return list.exitCode() == 0 && QString::fromUtf8(list.readAllStandardOutput()).contains(QStringLiteral("Map State: IsViewable"));
}

// The colour that most opaque pixels of the icon have.
QColor dominantColour(const QImage &image)
{
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (qAlpha(pixel) == 255) {
                ++counts[pixel];
            }
        }
    }
    QRgb best = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > counts.value(best)) {
            best = it.key();
        }
    }
    return QColor::fromRgb(best);
}

class TrayTest : public testing::Test
{
protected:
    void SetUp() override { programSettings().clear(); }

    TestSupport::VirtualDisplay m_display;
    StatusNotifierHost m_host;
    std::unique_ptr<DBusMock> m_logind = DBusMock::fromTemplate(QStringLiteral("logind"), QStringLiteral("org.freedesktop.login1"), DBusMock::Bus::system);
    TestSupport::SecretService m_secrets;
};

} // namespace

// For each status: the icon's colour, and the menu's entries, their states and the shortcut.
TEST_F(TrayTest, iconAndMenuFollowTheStatus)
{
    TestSupport::MosquittoBroker mosquitto;
    struct Case {
        const char *name;
        std::function<std::unique_ptr<TestSupport::FakeBroker>()> fake; // none: mosquitto
        bool stored;
        Status status;
        QString errorLine;
    };
    const auto refusing = [](int code) {
        return [code] {
            auto broker = std::make_unique<TestSupport::FakeBroker>();
            broker->setConnackReturnCode(code);
            return broker;
        };
    };
    const Case cases[] = {
        {"first run", nullptr, false, Status::notConnected(), QString()},
        {"connected", nullptr, true, Status::connected(Config()), QString()},
        {"connecting to a broker that does not answer", [] {
             auto broker = std::make_unique<TestSupport::FakeBroker>();
             broker->setConnackReturnCode(std::nullopt);
             return broker;
         }, true, Status::connecting(), QString()},
        {"refused: not authorised", refusing(5), true, Status::error(MQTTService::Error::notAuthorized),
         QStringLiteral("You are not authorized to connect to this broker. Verify your username and password and try again.")},
        {"refused: bad user name or password", refusing(4), true, Status::error(MQTTService::Error::generic),
         QStringLiteral("Failed to connect. Verify the connection details and try again.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        programSettings().clear();
        const std::unique_ptr<TestSupport::FakeBroker> fake = c.fake ? c.fake() : nullptr;
        if (c.stored) {
            storeConfig(brokerAt(fake ? fake->port() : mosquitto.port()));
        }
        const StatusView::Appearance appearance = StatusView::statusAppearance(c.status);
        Program program(m_display);
        const QString item = m_host.waitForItem(int(&c - cases) + 1);
        ASSERT_FALSE(item.isEmpty()) << program.output().toStdString();

        // The icon takes the status's colour once the status is reached.
        EXPECT_TRUE(waitUntil([&] { return dominantColour(m_host.icon(item)) == appearance.color; }, 15000))
            << "icon colour " << dominantColour(m_host.icon(item)).name().toStdString();
        ASSERT_TRUE(waitUntil([&] { return m_host.menu(item).value(0).label == appearance.label; }, 15000));

        const QList<Entry> entries = m_host.menu(item);
        QStringList shown;
        for (const Entry &entry : entries) {
            if (entry.visible) {
                shown << (entry.type == QLatin1String("separator") ? QStringLiteral("---") : entry.label);
            }
        }
        QStringList expected{appearance.label};
        if (!c.errorLine.isEmpty()) {
            expected << c.errorLine;
        }
        expected << QStringLiteral("---") << QStringLiteral("Settings…") << QStringLiteral("---") << QStringLiteral("Check for Updates…")
                 << QStringLiteral("---") << QStringLiteral("Quit");
        EXPECT_EQ(shown, expected);

        EXPECT_FALSE(entries.at(0).enabled) << "the status row cannot be chosen";
        EXPECT_TRUE(entries.at(0).hasIcon) << "the status row shows the symbol";
        if (!c.errorLine.isEmpty()) {
            EXPECT_FALSE(m_host.entry(item, c.errorLine).enabled);
        }
        const Entry settings = m_host.entry(item, QStringLiteral("Settings…"));
        EXPECT_TRUE(settings.enabled);
        EXPECT_TRUE(settings.shortcut.isEmpty());
        EXPECT_FALSE(m_host.entry(item, QStringLiteral("Check for Updates…")).enabled) << "no feed built in";
        const Entry quit = m_host.entry(item, QStringLiteral("Quit"));
        EXPECT_TRUE(quit.enabled);
        EXPECT_EQ(quit.shortcut, (QList<QStringList>{{QStringLiteral("Control"), QStringLiteral("Q")}}));

        EXPECT_EQ(settingsWindowShown(m_display), !c.stored) << "the settings window opens on the first run only";
    }
}

// What a window manager reads of the settings window: its title, said once, and the program's icon
// (from the program itself: nothing is installed here).
TEST_F(TrayTest, theSettingsWindowIsTitledOnceAndCarriesTheIcon)
{
    Program program(m_display);
    ASSERT_TRUE(waitUntil([&] { return settingsWindowShown(m_display); }, 15000)) << program.output().toStdString();
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"), {QStringLiteral("-display"), m_display.name(), QStringLiteral("-name"), QStringLiteral("Murvale Settings"),
                                          QStringLiteral("_NET_WM_NAME"), QStringLiteral("_NET_WM_ICON")});
    ASSERT_TRUE(xprop.waitForFinished());
    const QString properties = QString::fromUtf8(xprop.readAllStandardOutput());
    EXPECT_TRUE(properties.startsWith(QStringLiteral("_NET_WM_NAME(UTF8_STRING) = \"Murvale Settings\"\n"))) << properties.left(200).toStdString();
    EXPECT_TRUE(properties.contains(QStringLiteral("_NET_WM_ICON(CARDINAL) = "))) << properties.left(200).toStdString();
}

// One run: the icon is drawn again at each change of the status.
TEST_F(TrayTest, theIconChangesWithTheStatus)
{
    TestSupport::MosquittoBroker mosquitto;
    storeConfig(brokerAt(mosquitto.port()));
    Program program(m_display);
    const QString item = m_host.waitForItem();
    ASSERT_FALSE(item.isEmpty());
    const auto colourOf = [](const Status &status) { return StatusView::statusAppearance(status).color; };
    const auto showsColour = [&](const QColor &colour) { return waitUntil([&] { return dominantColour(m_host.icon(item)) == colour; }, 15000); };
    EXPECT_TRUE(showsColour(colourOf(Status::connected(Config()))));

    // A lost connection shows as an error until a new attempt gets through.
    mosquitto.kill();
    EXPECT_TRUE(showsColour(colourOf(Status::error(MQTTService::Error::generic))));
    mosquitto.start();
    EXPECT_TRUE(showsColour(colourOf(Status::connected(Config()))));
}

TEST_F(TrayTest, settingsOpensTheWindow)
{
    TestSupport::MosquittoBroker mosquitto;
    storeConfig(brokerAt(mosquitto.port()));
    Program program(m_display);
    const QString item = m_host.waitForItem();
    ASSERT_FALSE(item.isEmpty());
    waitUntil([] { return false; }, 500);
    EXPECT_FALSE(settingsWindowShown(m_display));
    m_host.click(item, m_host.entry(item, QStringLiteral("Settings…")).id);
    EXPECT_TRUE(waitUntil([&] { return settingsWindowShown(m_display); }, 10000));
}

// Quit through the menu and every signal that ends a session: "OFF" reaches the broker and an
// independent subscriber before the process has ended.
TEST_F(TrayTest, everyWayOfEndingSaysOffFirst)
{
    struct Case {
        const char *name;
        int signalNumber; // 0: "Quit" in the menu
    };
    int started = 0;
    for (const Case c : {Case{"Quit", 0}, Case{"SIGTERM", SIGTERM}, Case{"SIGINT", SIGINT}, Case{"SIGHUP", SIGHUP}}) {
        SCOPED_TRACE(c.name);
        ++started;
        TestSupport::MosquittoBroker mosquitto;
        TestSupport::MqttSubscriber subscriber(mosquitto, QStringLiteral("murvale/+/state"));
        storeConfig(brokerAt(mosquitto.port()));
        Program program(m_display);
        const QString item = m_host.waitForItem(started);
        ASSERT_TRUE(waitUntil([&] { return subscriber.messages().size() == 1; }));
        ASSERT_EQ(subscriber.messages().at(0).payload, "ON");
        // "ON" out and the connect sequence finished: the program holds its client.
        waitUntil([] { return false; }, 300);

        if (c.signalNumber == 0) {
            m_host.click(item, m_host.entry(item, QStringLiteral("Quit")).id);
        } else {
            program.signal(c.signalNumber);
        }
        ASSERT_TRUE(program.waitForExit()) << program.output().toStdString();
        EXPECT_EQ(program.exitCode(), 0) << program.output().toStdString();
        EXPECT_TRUE(mosquitto.log().contains(QRegularExpression(QStringLiteral(R"re(Received PUBLISH from org\.murvale\.Murvale\S* \([^']*'murvale/[^']*/state', \.\.\. \(3 bytes\)\))re"))))
            << "the broker had \"OFF\" before the program ended";
        ASSERT_TRUE(waitUntil([&] { return subscriber.messages().size() == 2; }));
        EXPECT_EQ(subscriber.messages().at(1).payload, "OFF");
    }
}

// A logout right after login: the program is ended the moment "ON" reaches a subscriber, its
// connect sequence still under way. "OFF" is its last word every time.
TEST_F(TrayTest, endedTheMomentItSaysOnItSaysOffLast)
{
    TestSupport::MosquittoBroker mosquitto;
    TestSupport::MqttSubscriber subscriber(mosquitto, QStringLiteral("murvale/+/state"));
    storeConfig(brokerAt(mosquitto.port()));
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE(run);
        const qsizetype before = subscriber.messages().size();
        Program program(m_display);
        ASSERT_TRUE(waitUntil([&] { return subscriber.messages().size() > before; })) << program.output().toStdString();
        program.signal(SIGTERM);
        ASSERT_TRUE(program.waitForExit()) << program.output().toStdString();
        EXPECT_EQ(program.exitCode(), 0) << program.output().toStdString();
        ASSERT_TRUE(waitUntil([&] { return subscriber.messages().size() >= before + 2; }));
        waitUntil([] { return false; }, 200);
        const auto messages = subscriber.messages().mid(before);
        ASSERT_EQ(messages.size(), 2);
        EXPECT_EQ(messages.at(0).payload, "ON");
        EXPECT_EQ(messages.at(1).payload, "OFF");
    }
}

// A broker that stops answering (frozen, its sockets still open) cannot hold the quit up, neither
// once connected nor while the program waits for its CONNACK: the program ends by itself, long
// before the keep-alive would notice. A connection that said "ON" leaves "OFF" behind, which
// the broker passes on once it answers again (the program's own or its will).
TEST_F(TrayTest, aFrozenBrokerDoesNotHoldUpTheQuit)
{
    struct Case {
        const char *name;
        bool connected; // else frozen before the program starts
    };
    int started = 0;
    for (const Case c : {Case{"connected", true}, Case{"connecting", false}}) {
        SCOPED_TRACE(c.name);
        ++started;
        TestSupport::MosquittoBroker mosquitto;
        TestSupport::MqttSubscriber subscriber(mosquitto, QStringLiteral("murvale/+/state"));
        storeConfig(brokerAt(mosquitto.port()));
        if (!c.connected) {
            mosquitto.freeze();
        }
        Program program(m_display);
        ASSERT_FALSE(m_host.waitForItem(started).isEmpty()) << program.output().toStdString();
        if (c.connected) {
            ASSERT_TRUE(waitUntil([&] { return subscriber.messages().size() == 1; })) << program.output().toStdString();
            ASSERT_EQ(subscriber.messages().at(0).payload, "ON");
        }
        waitUntil([] { return false; }, 300);

        mosquitto.freeze();
        program.signal(SIGTERM);
        // A bound for a hang, not for speed (the benchmark measures that).
        const bool ended = waitUntil([&] { return !program.isRunning(); }, 15000);
        mosquitto.thaw();
        ASSERT_TRUE(ended) << program.output().toStdString();
        EXPECT_EQ(program.exitCode(), 0) << program.output().toStdString();
        if (c.connected) {
            ASSERT_TRUE(waitUntil([&] { return subscriber.messages().size() == 2; })) << mosquitto.log().toStdString();
            EXPECT_EQ(subscriber.messages().at(1).payload, "OFF");
        }
    }
}

TEST_F(TrayTest, aSecondStartOpensTheFirstsSettingsWindowAndEnds)
{
    TestSupport::MosquittoBroker mosquitto;
    storeConfig(brokerAt(mosquitto.port()));
    Program first(m_display);
    ASSERT_FALSE(m_host.waitForItem().isEmpty());
    waitUntil([] { return false; }, 500);
    ASSERT_FALSE(settingsWindowShown(m_display));

    Program second(m_display);
    ASSERT_TRUE(second.waitForExit());
    EXPECT_EQ(second.exitCode(), 0) << second.output().toStdString();
    EXPECT_TRUE(waitUntil([&] { return settingsWindowShown(m_display); }, 10000));
    EXPECT_TRUE(first.isRunning());
    waitUntil([] { return false; }, 500);
    EXPECT_EQ(mosquitto.countInLog(QStringLiteral("New client connected from")), 1) << "only the first connected";
}

// A keyring that answers nothing (hung, or stopped here) holds up neither the icon nor Quit; the
// program gives it a while, not the minute its client library would wait, and then does not
// connect without the password but opens its settings.
TEST_F(TrayTest, aKeyringThatDoesNotAnswerHoldsUpNothingButTheConnect)
{
    const QString unreadLine = QStringLiteral("Cannot read the broker password from the keyring");
    TestSupport::MosquittoBroker mosquitto;
    storeConfig(Config{QStringLiteral("127.0.0.1"), mosquitto.port(), QStringLiteral("ann"), QString()});
    m_secrets.stop();
    {
        Program program(m_display);
        const QString item = m_host.waitForItem(1);
        ASSERT_FALSE(item.isEmpty()) << program.output().toStdString();
        EXPECT_FALSE(program.output().contains(unreadLine)) << "the icon came while the keyring was still being asked";
        m_host.click(item, m_host.entry(item, QStringLiteral("Quit")).id);
        ASSERT_TRUE(waitUntil([&] { return !program.isRunning(); }, 15000)) << program.output().toStdString();
        EXPECT_EQ(program.exitCode(), 0);
    }

    Program program(m_display);
    ASSERT_FALSE(m_host.waitForItem(2).isEmpty());
    // Well before the keyring's client would give up by itself (two D-Bus timeouts, about 50 s).
    ASSERT_TRUE(waitUntil([&] { return settingsWindowShown(m_display); }, 40000)) << program.output().toStdString();
    QString output;
    EXPECT_TRUE(waitUntil([&] { return (output += program.output()).contains(unreadLine); })) << output.toStdString();
    waitUntil([] { return false; }, 500);
    EXPECT_EQ(mosquitto.countInLog(QStringLiteral("New client connected from")), 0) << "no connect with a password it knows it lacks";
    m_secrets.resume();
}

// A Secret Service that the bus must start, and whose start does not end: the one bound on the
// keyring's answer covers the start too. The program says so and opens its settings, well
// before the keyring's client would give up by itself (25 s and more).
TEST_F(TrayTest, aKeyringThatDoesNotFinishStartingIsGivenTheSameBound)
{
    TestSupport::MosquittoBroker mosquitto;
    storeConfig(Config{QStringLiteral("127.0.0.1"), mosquitto.port(), QStringLiteral("ann"), QString()});
    // Never takes the name: it only waits, then ends.
    const TestSupport::StartingSessionBus bus(QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/bin/sleep 30"));
    Program program(m_display, bus.address());
    ASSERT_TRUE(waitUntil([&] { return settingsWindowShown(m_display); }, 20000)) << program.output().toStdString();
    QString output;
    EXPECT_TRUE(waitUntil([&] { return (output += program.output()).contains(QStringLiteral("The keyring did not answer within 10 s")); })) << output.toStdString();
    EXPECT_EQ(mosquitto.countInLog(QStringLiteral("New client connected from")), 0);
}

// The login keyring locked, as after an automatic login, and nothing stored in it: a broker
// without a password is connected to as ever, without a window.
TEST_F(TrayTest, aLockedKeyringWithoutThePasswordHoldsNothingUp)
{
    TestSupport::MosquittoBroker mosquitto;
    TestSupport::MqttSubscriber subscriber(mosquitto, QStringLiteral("murvale/+/state"));
    storeConfig(Config{QStringLiteral("127.0.0.1"), mosquitto.port(), QStringLiteral("ann"), QString()});
    m_secrets.restart(false);
    Program program(m_display);
    ASSERT_TRUE(waitUntil([&] { return subscriber.messages().size() == 1; })) << program.output().toStdString();
    EXPECT_EQ(subscriber.messages().at(0).payload, "ON");
    EXPECT_FALSE(settingsWindowShown(m_display));
    program.signal(SIGTERM);
    ASSERT_TRUE(program.waitForExit());
}

// A desktop without any Secret Service (none on the bus, none it could start) cannot have
// stored a password: the program connects without one.
TEST_F(TrayTest, withoutAnySecretServiceThePasswordIsEmpty)
{
    TestSupport::MosquittoBroker mosquitto;
    TestSupport::MqttSubscriber subscriber(mosquitto, QStringLiteral("murvale/+/state"));
    storeConfig(Config{QStringLiteral("127.0.0.1"), mosquitto.port(), QStringLiteral("ann"), QString()});
    const TestSupport::BareSessionBus bare;
    Program program(m_display, bare.address());
    ASSERT_TRUE(waitUntil([&] { return subscriber.messages().size() == 1; })) << program.output().toStdString();
    EXPECT_EQ(subscriber.messages().at(0).payload, "ON");
    EXPECT_FALSE(settingsWindowShown(m_display));
    program.signal(SIGTERM);
    ASSERT_TRUE(program.waitForExit());
}

// Both answer on a terminal without a display, and start nothing.
TEST(CommandLineTest, helpAndVersionNeedNoDisplay)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    struct Case {
        QString option;
        QString output;
        int exitCode;
    };
    for (const Case &c : {Case{QStringLiteral("--version"), QStringLiteral("Murvale 1.0.0"), 0},
                          Case{QStringLiteral("--help"), QStringLiteral("starting it again while it runs opens its settings window"), 0}}) {
        QProcess program;
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(QStringLiteral(MURVALE_PROGRAM), {c.option});
        ASSERT_TRUE(program.waitForFinished());
        const QString output = QString::fromUtf8(program.readAll());
        EXPECT_TRUE(output.contains(c.output)) << output.toStdString();
        EXPECT_EQ(program.exitCode(), c.exitCode) << c.option.toStdString();
    }
    EXPECT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.murvale.Murvale")).value());
}

namespace {

// Keys typed on the virtual display (XTEST) into the window that has the keyboard.
void typeOn(const TestSupport::VirtualDisplay &display, const QStringList &arguments)
{
    QProcess xdotool;
    xdotool.setProcessEnvironment(display.environment());
    xdotool.start(QStringLiteral("xdotool"), arguments);
    ASSERT_TRUE(xdotool.waitForFinished(30000));
    ASSERT_EQ(xdotool.exitCode(), 0) << xdotool.readAllStandardError().toStdString();
}

} // namespace

// The first run as a new user takes it: nothing stored, so the settings window opens; the
// broker's settings typed in and Return; the tray turns green and Home Assistant hears of the
// computer; Quit says "OFF"; the next start connects without any window, with the password that
// only the keyring holds.
TEST_F(TrayTest, theFirstRunEndToEnd)
{
    const TestSupport::MosquittoBroker::Credentials credentials{QStringLiteral("ann"), QStringLiteral("correct horse")};
    TestSupport::MosquittoBroker mosquitto(credentials);
    TestSupport::MqttSubscriber subscriber(mosquitto);
    const QColor green = StatusView::statusAppearance(Status::connected(Config())).color;
    const auto stateMessages = [&] {
        QList<QByteArray> payloads;
        for (const auto &message : subscriber.messages()) {
            if (message.topic.startsWith(QStringLiteral("murvale/")) && message.topic.endsWith(QStringLiteral("/state"))) {
                payloads << message.payload;
            }
        }
        return payloads;
    };
    {
        Program program(m_display);
        const QString item = m_host.waitForItem();
        ASSERT_FALSE(item.isEmpty()) << program.output().toStdString();
        ASSERT_TRUE(waitUntil([&] { return settingsWindowShown(m_display); }, 15000)) << program.output().toStdString();

        // The window opens with the keyboard in the Host field.
        typeOn(m_display, {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--name"), QStringLiteral("Murvale Settings"),
                           QStringLiteral("windowfocus"), QStringLiteral("--sync")});
        typeOn(m_display, {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("5"), QStringLiteral("127.0.0.1")});
        typeOn(m_display, {QStringLiteral("key"), QStringLiteral("Tab"), QStringLiteral("ctrl+a")});
        typeOn(m_display, {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("5"), QString::number(mosquitto.port())});
        typeOn(m_display, {QStringLiteral("key"), QStringLiteral("Tab")});
        typeOn(m_display, {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("5"), credentials.username});
        typeOn(m_display, {QStringLiteral("key"), QStringLiteral("Tab")});
        typeOn(m_display, {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("5"), credentials.password});
        typeOn(m_display, {QStringLiteral("key"), QStringLiteral("Return")});

        EXPECT_TRUE(waitUntil([&] { return dominantColour(m_host.icon(item)) == green; }, 15000)) << program.output().toStdString();
        ASSERT_TRUE(waitUntil([&] { return stateMessages() == QList<QByteArray>{"ON"}; })) << program.output().toStdString();
        int discoveries = 0;
        for (const auto &message : subscriber.messages()) {
            discoveries += message.topic.startsWith(QStringLiteral("homeassistant/device/")) && message.topic.endsWith(QStringLiteral("/config")) ? 1 : 0;
        }
        EXPECT_EQ(discoveries, 1) << "Home Assistant hears of the computer";

        // Stored for the next start, the password in the keyring only.
        ASSERT_TRUE(waitUntil([] { return programSettings().contains(QStringLiteral("mqttConfig")); }));
        const Config stored = Config::fromJson(programSettings().value(QStringLiteral("mqttConfig")).toByteArray());
        EXPECT_EQ(stored, (Config{QStringLiteral("127.0.0.1"), mosquitto.port(), credentials.username, QString()}));

        m_host.click(item, m_host.entry(item, QStringLiteral("Quit")).id);
        ASSERT_TRUE(program.waitForExit()) << program.output().toStdString();
        EXPECT_EQ(program.exitCode(), 0);
        ASSERT_TRUE(waitUntil([&] { return stateMessages() == QList<QByteArray>{"ON", "OFF"}; }));
    }

    Program again(m_display);
    const QString item = m_host.waitForItem(2);
    ASSERT_FALSE(item.isEmpty());
    EXPECT_TRUE(waitUntil([&] { return dominantColour(m_host.icon(item)) == green; }, 15000)) << again.output().toStdString();
    ASSERT_TRUE(waitUntil([&] { return stateMessages() == QList<QByteArray>{"ON", "OFF", "ON"}; })) << again.output().toStdString();
    EXPECT_FALSE(settingsWindowShown(m_display)) << "connected without any window";
}

namespace {

// A desktop whose tray is of the X11 kind and may come after the program: no StatusNotifierWatcher.
class XEmbedTrayTest : public testing::Test
{
protected:
    void SetUp() override { programSettings().clear(); }

    // All the program has written so far.
    QString outputOf(Program &program)
    {
        m_output += program.output();
        return m_output;
    }

    TestSupport::VirtualDisplay m_display;
    std::unique_ptr<DBusMock> m_logind = DBusMock::fromTemplate(QStringLiteral("logind"), QStringLiteral("org.freedesktop.login1"), DBusMock::Bus::system);
    TestSupport::SecretService m_secrets;
    QString m_output;
};

const QString noTrayLine = QStringLiteral("No system tray: Murvale runs without an icon");
const QString trayCameLine = QStringLiteral("A system tray has appeared: Murvale shows its icon there");

} // namespace

// The panel starts a moment after the program, as it often does at login.
TEST_F(XEmbedTrayTest, aTrayThatComesSoonGetsTheIconAndNoWordOfItsAbsence)
{
    Program program(m_display);
    ASSERT_TRUE(waitUntil([&] { return settingsWindowShown(m_display); }, 15000)) << outputOf(program).toStdString();

    TestSupport::XEmbedTray tray(m_display);
    EXPECT_TRUE(tray.waitForDock()) << "the icon docks";
    EXPECT_TRUE(waitUntil([&] { return outputOf(program).contains(trayCameLine); })) << outputOf(program).toStdString();
    // Past the time after which a missing tray is told.
    waitUntil([] { return false; }, 15000);
    EXPECT_FALSE(outputOf(program).contains(noTrayLine)) << outputOf(program).toStdString();
}

TEST_F(XEmbedTrayTest, noTrayIsToldAfterAWhileAndOneThatComesLaterStillGetsTheIcon)
{
    Program program(m_display);
    ASSERT_TRUE(waitUntil([&] { return outputOf(program).contains(noTrayLine); }, 60000)) << outputOf(program).toStdString();
    EXPECT_FALSE(outputOf(program).contains(trayCameLine));

    TestSupport::XEmbedTray tray(m_display);
    EXPECT_TRUE(tray.waitForDock());
    EXPECT_TRUE(waitUntil([&] { return outputOf(program).contains(trayCameLine); })) << outputOf(program).toStdString();
}
