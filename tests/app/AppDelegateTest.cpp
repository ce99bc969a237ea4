/*
 * Drives AppDelegate end to end over a fresh QSettings and an in-process Secret Service. Each test
 * stores an "mqttConfig" value or a keyring password, then builds or launches a delegate. It then
 * checks which configuration was taken, whether the settings window was asked for or a connect
 * began, what was logged, and what the keyring holds. One SecretService serves the whole suite,
 * and SetUp empties both the settings and the keyring before each test so no test sees another's
 * state. The quitting test runs a real broker and subscriber to see "OFF" delivered before the
 * delegate confirms it may end.
 */
#include "AppDelegate.h"

#include "AppState.h"
#include "BrokerSettings.h"
#include "DBusSandbox.h"
#include "LogCapture.h"
#include "MosquittoBroker.h"
#include "PasswordStore.h"
#include "SecretService.h"
#include "TaskFailure.h"

#include <QCoro/QCoroTask>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>

#include "QtPrinting.h"

#include <gtest/gtest.h>

#include <optional>

using Config = MQTTService::Config;
using Status = MQTTService::Status;
using TestSupport::LogCapture;
using TestSupport::waitUntil;

namespace {

// The prefix of every decode-failure line BrokerSettings logs. Cases append the specific reason,
// and the password test counts the entries containing it.
const QString decodeFailure = QStringLiteral("error: Failed to decode config data with error: ");

class AppDelegateTest : public testing::Test
{
protected:
    // One Secret Service for every test in the suite, so state persists across tests and SetUp has
    // to remove the password each time.
    static void SetUpTestSuite() { s_secrets = new TestSupport::SecretService; }
    static void TearDownTestSuite()
    {
        delete s_secrets;
        s_secrets = nullptr;
    }

    // Both halves of the stored settings are wiped, the QSettings value and the keyring password,
    // so nothing from an earlier test reaches a launch. Unsetting the previews variable makes
    // every delegate launch normally unless a test sets it itself.
    void SetUp() override
    {
        QSettings().clear();
        ASSERT_EQ(TestSupport::failureOf(Platform::PasswordStore().removePassword()), nullptr);
        qunsetenv("XCODE_RUNNING_FOR_PREVIEWS");
    }
    void TearDown() override { QSettings().clear(); }

    // failureOf yields nullptr when the write succeeded, which is what the assertion requires.
    static void storePassword(const QString &password) { ASSERT_EQ(TestSupport::failureOf(Platform::PasswordStore().writePassword(password)), nullptr); }

    // Only the JSON bytes go to QSettings and the keyring is untouched, as an earlier run of the
    // program would have left them.
    static void storeSettings(const Config &config) { QSettings().setValue(QStringLiteral("mqttConfig"), config.toJson()); }

    // The stored settings as the program loads them, the keyring's password included.
    static Config load()
    {
        BrokerSettings settings;
        // loadPassword is a coroutine; waitFor runs the event loop until the keyring has answered,
        // so config() reflects the QSettings value and the keyring together.
        QCoro::waitFor(settings.loadPassword());
        return settings.config();
    }

    // Launches a delegate over the stored settings: whether it asked for the settings window,
    // and whether a connect began (once the keyring has answered).
    struct Launch {
        Config config;
        bool settingsWindow = false;
        bool connecting = false;
    };
    static Launch launch()
    {
        AppDelegate delegate;
        QSignalSpy settingsWindow(&delegate, &AppDelegate::settingsWindowRequested);
        QSignalSpy statusChanged(delegate.mqttService(), &MQTTService::statusChanged);
        delegate.applicationDidFinishLaunching();
        // The wait ends at whichever signal comes first, or after 3000 ms. Its result is ignored,
        // so a launch that does neither returns settingsWindow and connecting both false instead
        // of failing here.
        waitUntil([&] { return settingsWindow.count() > 0 || statusChanged.count() > 0; }, 3000);
        // settingsWindow counts only a single request, so two requests read as false. The delegate
        // dies on return, so only these copied values leave the function.
        return {delegate.appState()->mqttConfig(), settingsWindow.count() == 1, statusChanged.count() > 0};
    }

    static TestSupport::SecretService *s_secrets;
};

TestSupport::SecretService *AppDelegateTest::s_secrets = nullptr;

} // namespace

// Every kind of stored "mqttConfig": the log line, the configuration taken, what the launch does,
// and the stored value left as it was.
TEST_F(AppDelegateTest, storedSettings)
{
    // A non-default configuration, so launching with it must connect rather than open the settings
    // window.
    const Config stored{QStringLiteral("broker.local"), 1884, QStringLiteral("user"), QStringLiteral("pw")};
    // The explicit length keeps exactly the first 9 bytes of the literal, which begins with bytes
    // that are not UTF-8.
    const QByteArray notUtf8("\xff\xfe{\"host\":", 9);
    // The password's value is an unquoted run of 10 MiB of 'x'. This prefix is 50 bytes long, so
    // the parser fails at the first x, at offset 50 as the expected line says.
    QByteArray huge = R"({"host":"h","port":1883,"username":"u","password":)";
    huge.append(QByteArray(10 * 1024 * 1024, 'x'));

    struct Case {
        const char *name;
        std::optional<QVariant> value; // none: nothing stored
        Config config;
        QString log; // the one line expected, or none
        bool settingsWindow;
    };
    // A stored value equal to the defaults counts as nothing stored: the window opens and no
    // connect begins. A QString holding the JSON is not taken as the data and yields defaults with
    // no log line. Each decode failure logs exactly one line, falls back to defaults and opens the
    // window.
    const Case cases[] = {
        {"nothing stored", std::nullopt, Config(), QString(), true},
        {"a string, not data", QVariant(QString::fromUtf8(stored.toJson())), Config(), QString(), true},
        {"the default values", QVariant(Config().toJson()), Config(), QString(), true},
        {"valid", QVariant(stored.toJson()), stored, QString(), false},
        {"only the port differs from the default", QVariant(QByteArray(R"({"host":"","port":1884,"username":"","password":""})")),
         Config{QString(), 1884, QString(), QString()}, QString(), false},
        {"members in another order, spaces, another member", QVariant(QByteArray(" { \"extra\": [1], \"password\": \"pw\",\n \"port\": 1884, \"username\": \"user\", \"host\": \"broker.local\" } ")),
         stored, QString(), false},
        {"no password member", QVariant(QByteArray(R"({"host":"h","port":1883,"username":"u"})")), Config(),
         decodeFailure + R"(missing member "password")", true},
        {"port as text", QVariant(QByteArray(R"({"host":"h","port":"1883","username":"u","password":"hunter\"2"})")), Config(),
         decodeFailure + R"(member "port" has the wrong type)", true},
        {"username null", QVariant(QByteArray(R"({"host":"h","port":1883,"username":null,"password":""})")), Config(),
         decodeFailure + R"(member "username" has the wrong type)", true},
        {"port with a fraction", QVariant(QByteArray(R"({"host":"h","port":1883.5,"username":"","password":""})")), Config(),
         decodeFailure + R"(member "port" is not a 64-bit whole number)", true},
        {"port of 2^63", QVariant(QByteArray(R"({"host":"h","port":9223372036854775808,"username":"","password":""})")), Config(),
         decodeFailure + R"(member "port" is not a 64-bit whole number)", true},
        {"an array", QVariant(QByteArray("[]")), Config(), decodeFailure + "not a JSON object", true},
        {"not UTF-8", QVariant(notUtf8), Config(), decodeFailure + "JSONData cannot be converted to UTF8 string", true},
        {"10 MB, not closed", QVariant(huge), Config(), decodeFailure + "not JSON: illegal number at offset 50", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, since the fixture's SetUp runs once for the whole loop.
        QSettings().clear();
        if (c.value) {
            QSettings().setValue(QStringLiteral("mqttConfig"), *c.value);
        }
        // Created after the value is stored and before the launch, so it holds only what the load
        // logs in this category.
        const LogCapture log({"BrokerSettings"});
        const Launch launched = launch();
        EXPECT_EQ(launched.config, c.config);
        EXPECT_EQ(log.entries(), c.log.isEmpty() ? QStringList() : QStringList{c.log});
        EXPECT_EQ(launched.settingsWindow, c.settingsWindow);
        // Every case either opens the window or connects, never both and never neither.
        EXPECT_EQ(launched.connecting, !c.settingsWindow);
        if (c.value) {
            // Loading must neither rewrite nor remove a value it could not decode.
            EXPECT_EQ(QSettings().value(QStringLiteral("mqttConfig")), *c.value) << "the stored value stays as it is";
        }
    }
}

// Stored settings in any shape: what is logged while they are read, and while the program
// launches and connects with them, never holds the password.
TEST_F(AppDelegateTest, thePasswordNeverReachesTheLog)
{
    // Listening and then closing yields a local port with nothing behind it. The used case's
    // connect is therefore refused, and the error status ends its wait.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const QByteArray port = QByteArray::number(closed.serverPort());
    closed.close();

    const QString password = QStringLiteral("S3cretPass");
    struct Case {
        const char *name;
        QByteArray stored;
        bool decodes;
    };
    // Each malformed case still carries the password text, so an error message that echoed its
    // input would be caught. Only the last case decodes and connects.
    const Case cases[] = {
        {"truncated in the password", R"({"host":"127.0.0.1","port":)" + port + R"(,"username":"u","password":"S3cretPass)", false},
        {"single quotes", "{'host':'127.0.0.1','port':" + port + ",'username':'u','password':'S3cretPass'}", false},
        {"an escaped key", R"({"host":"127.0.0.1","port":")" + port + R"(","username":"u","pass\u0077ord":"S3cretPass"})", false},
        {"well-formed, the port as text", R"({"host":"127.0.0.1","port":")" + port + R"(","username":"u","password":"S3cretPass"})", false},
        {"not UTF-8", "{\"host\":\"\xff\",\"password\":\"S3cretPass\"}", false},
        {"well-formed and used", R"({"host":"127.0.0.1","port":)" + port + R"(,"username":"u","password":"S3cretPass"})", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QSettings().setValue(QStringLiteral("mqttConfig"), c.stored);
        // The four categories that touch the configuration while it is read, stored and used.
        const LogCapture log({"BrokerSettings", "MQTTService", "PasswordStore", "AppState"});
        {
            // Scoped so that whatever the delegate logs while being destroyed is captured before
            // entries() is read.
            AppDelegate delegate;
            QSignalSpy settingsWindow(&delegate, &AppDelegate::settingsWindowRequested);
            delegate.applicationDidFinishLaunching();
            if (c.decodes) {
                // Until the refused connect has been logged.
                EXPECT_TRUE(waitUntil([&] { return delegate.mqttService()->status().kind() == Status::Case::error; }));
                // The decoded password is really used, so the clean log is not due to its absence.
                EXPECT_EQ(delegate.brokerSettings()->config().password, password);
            } else {
                EXPECT_EQ(settingsWindow.count(), 1);
            }
        }
        const QStringList entries = log.entries();
        EXPECT_FALSE(entries.isEmpty());
        // One decode failure per malformed case and none for the used one; on failure the whole
        // log is printed.
        EXPECT_EQ(entries.filter(decodeFailure).size(), c.decodes ? 0 : 1) << entries.join(u'\n').toStdString();
        for (const QString &entry : entries) {
            // Matching only the prefix "S3cret" also catches a partly masked or truncated
            // password.
            EXPECT_FALSE(entry.contains(QStringLiteral("S3cret"))) << entry.toStdString();
        }
    }
}

// A password missing from the stored JSON is filled in from the keyring, and one in the JSON wins
// over the keyring. With no usable settings, the keyring password alone makes no configuration.
TEST_F(AppDelegateTest, thePasswordComesFromTheSecretService)
{
    const Config withoutPassword{QStringLiteral("broker.local"), 1883, QStringLiteral("user"), QString()};
    QSettings().setValue(QStringLiteral("mqttConfig"), withoutPassword.toJson());
    storePassword(QStringLiteral("from the keyring"));
    EXPECT_EQ(load().password, QStringLiteral("from the keyring"));

    // An older stored password is still used as it stands.
    Config withPassword = withoutPassword;
    withPassword.password = QStringLiteral("stored");
    QSettings().setValue(QStringLiteral("mqttConfig"), withPassword.toJson());
    EXPECT_EQ(load().password, QStringLiteral("stored"));

    // Without stored settings the keyring's password makes no configuration, nor with stored
    // settings equal to the defaults: both are a first run.
    QSettings().clear();
    // The keyring still holds "from the keyring" here, yet load() yields only the defaults.
    EXPECT_EQ(load(), Config());
    storeSettings(Config());
    const Launch launched = launch();
    EXPECT_EQ(launched.config, Config());
    EXPECT_TRUE(launched.settingsWindow);
    EXPECT_FALSE(launched.connecting) << "never to an empty host with the old password";
}

// A broker without a password: nothing goes to the keyring (on a fresh desktop writing there
// asks the user to create a keyring), and a password kept there before goes.
TEST_F(AppDelegateTest, anEmptyPasswordIsNeverWrittenToTheKeyringAndRemovesAnOlderOne)
{
    storePassword(QStringLiteral("old"));
    // The suite's service counts its items directly, independently of PasswordStore.
    ASSERT_EQ(s_secrets->itemCount(), 1);
    const Config withoutPassword{QStringLiteral("broker.local"), 1883, QStringLiteral("ann"), QString()};
    BrokerSettings settings;
    // Waiting for the coroutine ensures the keyring removal has finished before items are counted.
    QCoro::waitFor(settings.store(withoutPassword));
    EXPECT_EQ(s_secrets->itemCount(), 0);
    EXPECT_EQ(settings.keyringProblem(), BrokerSettings::KeyringProblem::none);
    EXPECT_EQ(load(), withoutPassword) << "the next start finds no password";

    // A non-empty password writes one item; storing the empty one afterwards removes it again.
    QCoro::waitFor(settings.store(Config{QStringLiteral("broker.local"), 1883, QStringLiteral("ann"), QStringLiteral("new")}));
    EXPECT_EQ(s_secrets->itemCount(), 1);
    EXPECT_EQ(load().password, QStringLiteral("new"));
    QCoro::waitFor(settings.store(withoutPassword));
    EXPECT_EQ(s_secrets->itemCount(), 0);
    // A second empty store finds nothing to remove.
    QCoro::waitFor(settings.store(withoutPassword));
    EXPECT_EQ(settings.keyringProblem(), BrokerSettings::KeyringProblem::none) << "nothing to remove is no failure";
}

// Only the exact value "1" suppresses the launch; "0", "true" and the empty string all launch.
// Each value is tried with and without stored settings. A launching delegate opens the window only
// when nothing is stored and connects only when something is. A suppressed one does neither, which
// launch() reports as both false after its 3000 ms wait.
TEST_F(AppDelegateTest, previewsSuppressTheLaunchOnlyWhenSetToOne)
{
    struct Case {
        const char *value;
        bool launches;
    };
    for (const Case c : {Case{"1", false}, Case{"0", true}, Case{"true", true}, Case{"", true}}) {
        SCOPED_TRACE(c.value);
        for (const bool stored : {false, true}) {
            QSettings().clear();
            if (stored) {
                QSettings().setValue(QStringLiteral("mqttConfig"), Config{QStringLiteral("broker.local"), 1883, QString(), QString()}.toJson());
            }
            // SetUp unsets the variable once per test, so every iteration sets it itself, even to
            // the empty string.
            qputenv("XCODE_RUNNING_FOR_PREVIEWS", c.value);
            const Launch launched = launch();
            EXPECT_EQ(launched.settingsWindow, c.launches && !stored);
            EXPECT_EQ(launched.connecting, c.launches && stored);
        }
    }
}

// Each appState() call hands out a new object: two reads are distinct yet compare equal, and they
// carry the service's status and the settings' configuration.
TEST_F(AppDelegateTest, appStateIsNewOnEveryReadAndFollowsTheService)
{
    // The delegate is never launched here, so no connect is tried and the status stays
    // notConnected.
    storeSettings(Config{QStringLiteral("127.0.0.1"), 1, QString(), QString()});
    AppDelegate delegate;
    const std::unique_ptr<AppState> first = delegate.appState();
    const std::unique_ptr<AppState> second = delegate.appState();
    EXPECT_NE(first.get(), second.get());
    EXPECT_TRUE(*first == *second);
    EXPECT_EQ(first->mqttStatus(), Status::notConnected());
    EXPECT_EQ(first->mqttConfig(), delegate.brokerSettings()->config());
    EXPECT_FALSE(first->nextAttemptTime().isValid());
}

TEST_F(AppDelegateTest, quittingWaitsForTheDisconnect)
{
    TestSupport::MosquittoBroker broker;
    TestSupport::MqttSubscriber subscriber(broker);
    storeSettings(Config{QStringLiteral("127.0.0.1"), broker.port(), QString(), QString()});
    AppDelegate delegate;
    QSignalSpy confirmed(&delegate, &AppDelegate::terminationConfirmed);

    // Not connected: confirmed at once.
    delegate.applicationShouldTerminate();
    ASSERT_TRUE(waitUntil([&] { return confirmed.count() == 1; }));

    AppDelegate connectedDelegate;
    QSignalSpy connectedConfirmed(&connectedDelegate, &AppDelegate::terminationConfirmed);
    connectedDelegate.applicationDidFinishLaunching();
    // Connected, and the connect sequence over (until then the service holds no client to say "OFF" with).
    ASSERT_TRUE(waitUntil([&] { return connectedDelegate.mqttService()->client() != nullptr; }));
    bool offBeforeConfirmation = false;
    QObject::connect(&connectedDelegate, &AppDelegate::terminationConfirmed, [&] {
        // Read at the moment of confirmation. The 3-byte publish to a /state topic is the "OFF"
        // payload, so true means the broker had it before quitting was allowed.
        offBeforeConfirmation = broker.log().contains(QStringLiteral("/state', ... (3 bytes))"));
    });
    connectedDelegate.applicationShouldTerminate();
    connectedDelegate.applicationShouldTerminate(); // a second request adds nothing
    ASSERT_TRUE(waitUntil([&] { return connectedConfirmed.count() == 1; }));
    EXPECT_TRUE(offBeforeConfirmation) << "the broker had \"OFF\" before the program may end";
    EXPECT_EQ(connectedDelegate.mqttService()->status(), Status::notConnected());
    // The subscriber receiving "OFF" on a /state topic shows the message was delivered onwards,
    // not only logged by the broker.
    EXPECT_TRUE(waitUntil([&] {
        const QList<TestSupport::MqttSubscriber::Message> messages = subscriber.messages();
        return std::any_of(messages.begin(), messages.end(), [](const auto &m) { return m.topic.endsWith(QStringLiteral("/state")) && m.payload == "OFF"; });
    }));
    // A 300 ms wait that always runs out, giving a second confirmation time to arrive before the
    // count is checked.
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(connectedConfirmed.count(), 1);
}
