/*
 * Tests of the settings view, grouped by behaviour: field validation, how each status shows, when
 * a new AppState overwrites typed text, where the password is stored, input no broker expects,
 * locale-dependent port text, accessibility and tab order, focus after Disconnect, sizing, and the
 * service's own retries. Tests that open the view with recording actions check what Connect and
 * Disconnect were handed. Tests opened on the service run against a local MosquittoBroker and poll
 * the service's status. One keyring daemon, set up through a global environment, serves every
 * test.
 */
#include "SettingsView.h"

#include "SettingsViewFixture.h"

#include "AppState.h"
#include "LoginItem.h"
#include "MessageLabel.h"
#include "PasswordStore.h"
#include "StatusView.h"

#include "DBusSandbox.h"
#include "FileContent.h"
#include "LogCapture.h"
#include "MosquittoBroker.h"
#include "QtPrinting.h"
#include "SecretService.h"
#include "ServicePrinting.h"

#include <QAccessible>
#include <QApplication>
#include <QRegularExpression>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

using namespace SettingsViewTesting;
using Error = MQTTService::Error;
using TestSupport::LogCapture;
using TestSupport::MosquittoBroker;
using TestSupport::waitUntil;

namespace {

// Compared exactly with the connection message shown for each error kind.
const QString notAuthorizedMessage = QStringLiteral("You are not authorized to connect to this broker. Verify your username and password and try again.");
const QString genericMessage = QStringLiteral("Failed to connect. Verify the connection details and try again.");

// One gnome-keyring for the whole program: the keyring client keeps its session with the
// daemon it met first.
class KeyringEnvironment : public ::testing::Environment
{
public:
    // gtest runs an environment's SetUp once before the first test and its TearDown after the
    // last.
    void SetUp() override { m_secrets = std::make_unique<TestSupport::SecretService>(); }
    void TearDown() override { m_secrets.reset(); }

private:
    std::unique_ptr<TestSupport::SecretService> m_secrets;
};
// gtest takes ownership of the environment; the pointer is kept only to make the registration run
// during static initialisation.
[[maybe_unused]] const auto *const keyring = ::testing::AddGlobalTestEnvironment(new KeyringEnvironment);

using SettingsViewKeyringTest = SettingsViewTest;

// Validation: what the form hands on and which messages it shows.
struct ValidationCase {
    const char *label;
    QString host;
    QString port;
    bool hostMissing;
    bool portMissing;
    // nullopt means no Connect may be handed on and nothing may be stored; otherwise it is the
    // port the Connect action must receive.
    std::optional<qint64> handedOnPort;
};

class SettingsViewValidationTest : public SettingsViewKeyringTest, public ::testing::WithParamInterface<ValidationCase>
{
};

TEST_P(SettingsViewValidationTest, HandsOnTheFormOnlyWithHostAndPort)
{
    const ValidationCase &given = GetParam();
    openRecording();
    m_form->type(m_form->host, given.host);
    m_form->type(m_form->port, given.port);
    // Username and password are filled so the expected config carries them too.
    m_form->type(m_form->username, QStringLiteral("user"));
    m_form->type(m_form->password, QStringLiteral("secret"));

    pressReturn();

    EXPECT_EQ(shown(m_form->hostError), given.hostMissing ? QStringLiteral("Host is required") : QString());
    EXPECT_EQ(shown(m_form->portError), given.portMissing ? QStringLiteral("Port is required") : QString());
    // Valid input must reach both the Connect action and the stores.
    if (given.handedOnPort) {
        const Config expected{given.host, *given.handedOnPort, QStringLiteral("user"), QStringLiteral("secret")};
        EXPECT_EQ(m_connects, std::vector<Config>{expected});
        EXPECT_TRUE(waitUntilStored(expected));
    } else {
        EXPECT_TRUE(m_connects.empty());
        // Lets any queued store run before checking that none happened.
        QCoreApplication::processEvents();
        EXPECT_EQ(storedConfig(), std::nullopt) << "nothing is stored";
    }
}

// Only an empty, blank or unparsable port counts as missing; the range is not checked. "-0" goes
// on as 0 and "65536" as given. 9223372036854775807 is the largest qint64 and goes on, while one
// more does not parse and shows "Port is required". A blank host of three spaces is not missing.
INSTANTIATE_TEST_SUITE_P(Fields,
    SettingsViewValidationTest,
    ::testing::Values(ValidationCase{"both empty", {}, {}, true, true, std::nullopt},
        ValidationCase{"empty host", {}, QStringLiteral("1883"), true, false, std::nullopt},
        ValidationCase{"empty port", QStringLiteral("broker"), {}, false, true, std::nullopt},
        ValidationCase{"blank host passes", QStringLiteral("   "), QStringLiteral("1883"), false, false, 1883},
        ValidationCase{"blank port", QStringLiteral("broker"), QStringLiteral("   "), false, true, std::nullopt},
        ValidationCase{"port 0", QStringLiteral("broker"), QStringLiteral("0"), false, false, 0},
        ValidationCase{"negative port", QStringLiteral("broker"), QStringLiteral("-1"), false, false, -1},
        ValidationCase{"minus zero", QStringLiteral("broker"), QStringLiteral("-0"), false, false, 0},
        ValidationCase{"port above 65535", QStringLiteral("broker"), QStringLiteral("65536"), false, false, 65536},
        ValidationCase{"largest port", QStringLiteral("broker"), QStringLiteral("9223372036854775807"), false, false, 9223372036854775807},
        ValidationCase{"port of 2^63", QStringLiteral("broker"), QStringLiteral("9223372036854775808"), false, true, std::nullopt},
        ValidationCase{"text in the port", QStringLiteral("broker"), QStringLiteral("18a3"), false, true, std::nullopt},
        ValidationCase{"text in the port and no host", {}, QStringLiteral("mqtt"), true, true, std::nullopt}),
    [](const auto &info) {
        std::string name = info.param.label;
        // gtest accepts only letters, digits and underscores in parameter names, so "port above
        // 65535" becomes "port_above_65535". The cast keeps isalnum away from negative char
        // values.
        std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
        return name;
    });

TEST_F(SettingsViewKeyringTest, AMessageGoesAtTheNextPressThatFindsItsFieldValid)
{
    openRecording();
    // The default config fills the port, so it is cleared here to make both fields missing.
    m_form->type(m_form->port, {});
    pressReturn();
    EXPECT_EQ(shown(m_form->hostError), QStringLiteral("Host is required"));
    EXPECT_EQ(shown(m_form->portError), QStringLiteral("Port is required"));

    m_form->type(m_form->port, QStringLiteral("1883"));
    pressReturn();
    // The host message stays, since its field is still empty at this press.
    EXPECT_EQ(shown(m_form->hostError), QStringLiteral("Host is required"));
    EXPECT_EQ(shown(m_form->portError), QString());

    m_form->type(m_form->host, QStringLiteral("broker"));
    // A click on Connect counts as a press, the same as Return.
    QTest::mouseClick(m_form->connect, Qt::LeftButton);
    EXPECT_EQ(shown(m_form->hostError), QString());
    EXPECT_EQ(m_connects.size(), 1u);
}

// How each status shows: the header, the section, the form, the offer to disconnect and the
// message above Connect. The statuses come from the service alone here: no Connect of the user
// waits, so an attempt of the service's own leaves the form to the user.
struct StatusCase {
    const char *label;
    Status status;
    // Whether the broker section is open.
    bool expanded;
    // Whether the fields and Connect are enabled, which is also whether Return hands on a Connect.
    bool formEnabled;
    QString message;
    // The word the label-only status view shows.
    QString word;
    bool disconnectOffered;
};

class SettingsViewStatusTest : public SettingsViewKeyringTest, public ::testing::WithParamInterface<StatusCase>
{
};

TEST_P(SettingsViewStatusTest, ShowsTheStatusAndLetsReturnConnectOnlyWhileTheFormIsOpen)
{
    const StatusCase &given = GetParam();
    const Config config{QStringLiteral("broker"), 1883, QStringLiteral("user"), QStringLiteral("pw")};
    openRecording(config, given.status);

    EXPECT_EQ(m_view->isFormExpanded(), given.expanded);
    EXPECT_EQ(m_form->disconnect->isVisibleTo(m_view.get()), given.disconnectOffered);
    EXPECT_EQ(m_form->connect->isEnabled(), given.formEnabled);
    EXPECT_EQ(m_form->host->isEnabled(), given.formEnabled);
    EXPECT_EQ(shown(m_form->connectionMessage), given.message);
    // Two status views in find order: the first shows only the icon and carries the status; the
    // second shows only the label, whose word is checked through statusAppearance.
    const auto statusViews = m_view->findChildren<StatusView *>();
    ASSERT_EQ(statusViews.size(), 2);
    EXPECT_EQ(statusViews.at(0)->status(), given.status);
    EXPECT_EQ(statusViews.at(0)->configuration(), StatusView::Configuration::iconOnly);
    EXPECT_EQ(statusViews.at(1)->configuration(), StatusView::Configuration::labelOnly);
    EXPECT_EQ(StatusView::statusAppearance(statusViews.at(1)->status()).label, given.word);
    ASSERT_TRUE(waitUntil([&] { return m_form->connect->isVisible() == given.expanded; }));

    // Return goes to the view itself, not to a field.
    QTest::keyClick(m_view.get(), Qt::Key_Return);
    EXPECT_EQ(m_connects.size(), given.formEnabled ? 1u : 0u);
    if (!m_connects.empty()) {
        EXPECT_EQ(m_connects.front(), config);
    }
}

// Only connected collapses the section and disables the form. Disconnect is offered while
// connecting or connected. Each error shows its own message.
INSTANTIATE_TEST_SUITE_P(Statuses,
    SettingsViewStatusTest,
    ::testing::Values(StatusCase{"notConnected", Status::notConnected(), true, true, {}, QStringLiteral("disconnected"), false},
        StatusCase{"connecting", Status::connecting(), true, true, {}, QStringLiteral("connecting"), true},
        StatusCase{"connected", Status::connected({}), false, false, {}, QStringLiteral("connected"), true},
        StatusCase{"genericError", Status::error(Error::generic), true, true, genericMessage, QStringLiteral("error"), false},
        StatusCase{"notAuthorized", Status::error(Error::notAuthorized), true, true, notAuthorizedMessage, QStringLiteral("error"), false}),
    [](const auto &info) { return std::string(info.param.label); });

TEST_F(SettingsViewKeyringTest, OnlyAChangedConfigurationOverwritesWhatTheUserTyped)
{
    const Config launched{QStringLiteral("broker.lan"), 1884, QStringLiteral("ann"), QStringLiteral("pw")};
    // A login item of another installation: the switch shows it on, and the showing leaves it be.
    const QString entry = Platform::LoginItem().entryPath();
    // A desktop entry that starts another program, so the switch shows on although this program
    // registered nothing.
    const QByteArray elsewhere("[Desktop Entry]\nType=Application\nExec=/somewhere/else\n");
    TestSupport::writeFile(entry, elsewhere);
    openRecording(launched, Status::notConnected(), true);
    EXPECT_EQ(m_form->typed(), launched) << "the first showing fills the fields";
    EXPECT_TRUE(m_view->launchAtLogin());
    EXPECT_EQ(TestSupport::contentOf(entry), elsewhere) << "the first showing registers no login item";
    // Removed so the entry does not carry over into later tests.
    QFile::remove(entry);

    m_form->type(m_form->host, QStringLiteral("typed.lan"));
    // The config stays the same across all four statuses, so the typed host must survive each of
    // them.
    for (const Status &status : {Status::connecting(), Status::error(Error::generic), Status::connected(launched), Status::notConnected()}) {
        m_view->setAppState(AppState(launched, status));
        EXPECT_EQ(m_form->host->text(), QStringLiteral("typed.lan")) << status.description().toStdString();
    }

    const Config changed{QStringLiteral("other.lan"), 1, QStringLiteral("bob"), QStringLiteral("pw2")};
    // A different config replaces all four fields, including the text typed by hand.
    m_view->setAppState(AppState(changed, Status::notConnected()));
    EXPECT_EQ(m_form->typed(), changed);

    // The user collapsed the section; a status that did not change leaves it so.
    m_view->setFormExpanded(false);
    m_view->setAppState(AppState(changed, Status::notConnected()));
    EXPECT_FALSE(m_view->isFormExpanded());
    // With the section collapsed, Disconnect is shown even at notConnected, which the status table
    // shows without it.
    EXPECT_TRUE(m_form->disconnect->isVisibleTo(m_view.get()));
    QTest::mouseClick(m_form->disconnect, Qt::LeftButton);
    EXPECT_EQ(m_disconnects, 1) << "Disconnect works whatever the status";
}

// Settings stored before the keyring kept passwords: the next Connect moves it there.
TEST_F(SettingsViewKeyringTest, APasswordLoadedFromOldSettingsMovesToTheKeyringAtConnect)
{
    const Config loaded{QStringLiteral("broker.lan"), 1883, QStringLiteral("ann"), QStringLiteral("from the old file")};
    openRecording(loaded);
    EXPECT_EQ(m_form->password->text(), loaded.password);

    pressReturn();
    EXPECT_EQ(m_connects, std::vector<Config>{loaded});
    // The keyring gets the password only through the Connect; opening alone is not checked to move
    // it.
    EXPECT_TRUE(waitUntilStored(loaded));
}

TEST_F(SettingsViewKeyringTest, ConnectCollapsesTheSectionAndStoresThePasswordInTheKeyringOnly)
{
    // The broker accepts only this username and password.
    const MosquittoBroker broker(MosquittoBroker::Credentials{QStringLiteral("ann"), QStringLiteral("correct horse")});
    openOnService();
    EXPECT_TRUE(m_view->isFormExpanded());
    // The empty stored config leaves the fields at Config's defaults, whose port field reads
    // "1883".
    EXPECT_EQ(m_form->typed(), Config()) << "nothing stored: the defaults";
    EXPECT_EQ(m_form->port->text(), QStringLiteral("1883"));

    const Config typed{QStringLiteral("127.0.0.1"), broker.port(), QStringLiteral("ann"), QStringLiteral("correct horse")};
    m_form->type(m_form->host, typed.host);
    m_form->type(m_form->port, QString::number(typed.port));
    m_form->type(m_form->username, typed.username);
    m_form->type(m_form->password, typed.password);
    pressReturn();

    // The connected status carries the config it connected with, so this also checks that what was
    // typed went through unchanged.
    ASSERT_TRUE(waitForStatus(Status::connected(typed)));
    EXPECT_FALSE(m_view->isFormExpanded());
    EXPECT_TRUE(m_form->disconnect->isVisibleTo(m_view.get()));
    ASSERT_TRUE(waitUntilStored(typed));
    // Reads the raw QSettings file, so a password stored under any key would show.
    QFile settingsFile(QSettings().fileName());
    ASSERT_TRUE(settingsFile.open(QIODevice::ReadOnly));
    EXPECT_FALSE(settingsFile.readAll().contains("correct horse")) << "the settings file never holds the password";
    EXPECT_EQ(shown(m_form->passwordStoreMessage), QString());

    QTest::mouseClick(m_form->disconnect, Qt::LeftButton);
    ASSERT_TRUE(waitForStatus(Status::notConnected()));
    EXPECT_TRUE(m_view->isFormExpanded());
    EXPECT_TRUE(m_form->connect->isEnabled());
    // After Disconnect the section reopens and keeps what was typed.
    EXPECT_EQ(m_form->typed(), typed);
}

TEST_F(SettingsViewKeyringTest, ARefusedPasswordKeepsTheFormOpenWithWhatWasTypedAndStoresItAllTheSame)
{
    const MosquittoBroker broker(MosquittoBroker::Credentials{QStringLiteral("ann"), QStringLiteral("correct horse")});
    openOnService();
    const Config typed{QStringLiteral("127.0.0.1"), broker.port(), QStringLiteral("ann"), QStringLiteral("wrong horse")};
    m_form->type(m_form->host, typed.host);
    m_form->type(m_form->port, QString::number(typed.port));
    m_form->type(m_form->username, typed.username);
    m_form->type(m_form->password, typed.password);
    // The window must be active for focus to move, which the focus checks below rely on.
    activate();
    m_form->host->setFocus();
    pressReturn();
    // Read right after Return, before the broker answers: the real service keeps this Connect
    // waiting.
    EXPECT_FALSE(m_form->host->isEnabled()) << "the user's own Connect locks the form while it waits";

    ASSERT_TRUE(waitForStatus(Status::error(Error::notAuthorized)));
    EXPECT_TRUE(m_view->isFormExpanded());
    EXPECT_TRUE(m_form->connect->isEnabled());
    EXPECT_EQ(shown(m_form->connectionMessage), notAuthorizedMessage);
    ASSERT_TRUE(waitUntil([&] { return m_form->password->hasFocus(); })) << "the password is retyped where it went wrong";
    // The whole password is selected, so typing replaces it.
    EXPECT_EQ(m_form->password->selectedText(), typed.password);
    EXPECT_EQ(m_form->typed(), typed);
    // The settings are stored although the broker refused them.
    EXPECT_TRUE(waitUntilStored(typed));
}

// Input no broker expects: the form takes it, stores it and gives it back exactly; the connect
// fails with the generic error where the broker cannot take it.
struct UnusualInput {
    const char *label;
    Config config; // the host and port, when empty, are the broker's
    bool connects;
};

class SettingsViewUnusualInputTest : public SettingsViewKeyringTest, public ::testing::WithParamInterface<UnusualInput>
{
};

TEST_P(SettingsViewUnusualInputTest, IsStoredExactlyAndConnectsOnlyWhereTheBrokerCanTakeIt)
{
    const UnusualInput &given = GetParam();
    // Only nonAsciiCredentials gives this exact username and password; the other cases pair the
    // username with an empty password or use an unusual host or port.
    const MosquittoBroker broker(MosquittoBroker::Credentials{QStringLiteral("ünïcødé 𝄞 user"), QStringLiteral("pässwörd 🔑 \"quoted\" \\")});
    Config config = given.config;
    // An empty host or a port of 0 stands for the broker's own. A port of -1 is kept, so
    // negativePort really connects to -1.
    if (config.host.isEmpty()) {
        config.host = QStringLiteral("127.0.0.1");
    }
    if (config.port == 0) {
        config.port = broker.port();
    }
    openOnService();
    // setText puts the text in directly without key events, so a NUL or a newline reaches the
    // field as given.
    m_form->host->setText(config.host);
    m_form->port->setText(QString::number(config.port));
    m_form->username->setText(config.username);
    m_form->password->setText(config.password);
    EXPECT_EQ(m_form->typed(), config) << "the fields hold it as given";

    QTest::mouseClick(m_form->connect, Qt::LeftButton);

    // On failure the message prints the status the service ended in.
    ASSERT_TRUE(waitForStatus(given.connects ? Status::connected(config) : Status::error(Error::generic))) << m_service->status().description().toStdString();
    ASSERT_TRUE(waitUntilStored(config));

    // The next start loads it back into the fields as it was.
    Config loaded = *storedConfig();
    loaded.password = keyringPassword();
    // Ends the service and the view from the run above; the reopened view uses recording actions
    // and no service.
    TearDown();
    openRecording(loaded);
    EXPECT_EQ(m_form->typed(), config);
}

INSTANTIATE_TEST_SUITE_P(Fields,
    SettingsViewUnusualInputTest,
    ::testing::Values(UnusualInput{"nonAsciiCredentials", {{}, 0, QStringLiteral("ünïcødé 𝄞 user"), QStringLiteral("pässwörd 🔑 \"quoted\" \\")}, true},
        UnusualInput{"hostOf10000Characters", {QString(10000, u'h'), 0, QStringLiteral("ünïcødé 𝄞 user"), {}}, false},
        UnusualInput{"hostWithNul", {QStringLiteral("127.0.0.1") + QChar(0) + QStringLiteral("x"), 0, QStringLiteral("ünïcødé 𝄞 user"), QStringLiteral("pässwörd 🔑 \"quoted\" \\")}, false},
        UnusualInput{"hostWithNewline", {QStringLiteral("127.0.0.1\nx"), 0, QStringLiteral("ünïcødé 𝄞 user"), QStringLiteral("pässwörd 🔑 \"quoted\" \\")}, false},
        UnusualInput{"negativePort", {{}, -1, QStringLiteral("ünïcødé 𝄞 user"), {}}, false}),
    [](const auto &info) { return std::string(info.param.label); });

TEST_F(SettingsViewKeyringTest, ThePortShowsWithoutGroupingInTheLocaleAndFollowsItsChanges)
{
    // Port 12345 is large enough for a locale to group its digits.
    openRecording(Config{QStringLiteral("broker"), 12345, {}, {}});
    m_view->setLocale(QLocale(QLocale::German, QLocale::Germany));
    // A German locale would group it, yet the field shows it without a separator.
    EXPECT_EQ(m_form->port->text(), QStringLiteral("12345"));
    m_view->setLocale(QLocale(QLocale::Arabic, QLocale::Egypt));
    // The Arabic locale's own digits for 12345 with its group separator removed, so the field
    // follows the locale's digits.
    EXPECT_EQ(m_form->port->text(), QLocale(QLocale::Arabic, QLocale::Egypt).toString(12345).remove(QLocale(QLocale::Arabic, QLocale::Egypt).groupSeparator()));
    pressReturn();
    ASSERT_EQ(m_connects.size(), 1u);
    // The text in the locale's digits still parses back to 12345.
    EXPECT_EQ(m_connects.front().port, 12345);
}

TEST_F(SettingsViewKeyringTest, EveryControlIsNamedByItsLabelAndReachedByTheKeyboard)
{
    openRecording();
    const QList<std::pair<QWidget *, QString>> named{{m_form->host, QStringLiteral("Host")}, {m_form->port, QStringLiteral("Port")},
        {m_form->username, QStringLiteral("Username")}, {m_form->password, QStringLiteral("Password")}, {m_form->connect, QStringLiteral("Connect")}};
    for (const auto &[widget, name] : named) {
        // Each accessible name matches the control's visible label.
        EXPECT_EQ(QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name), name);
    }
    EXPECT_EQ(m_form->password->echoMode(), QLineEdit::Password);
    // The disclosure is taken as the view's first QToolButton.
    QToolButton *disclosure = m_view->findChild<QToolButton *>();
    EXPECT_EQ(QAccessible::queryAccessibleInterface(disclosure)->text(QAccessible::Name), QStringLiteral("Hide the broker settings"));
    // Space toggles the section, and the accessible name swaps between hide and show.
    QTest::keyClick(disclosure, Qt::Key_Space);
    EXPECT_FALSE(m_view->isFormExpanded()) << "the keyboard folds the section";
    EXPECT_EQ(QAccessible::queryAccessibleInterface(disclosure)->text(QAccessible::Name), QStringLiteral("Show the broker settings"));
    QTest::keyClick(disclosure, Qt::Key_Space);
    EXPECT_TRUE(m_view->isFormExpanded());

    // Tab from the switch passes every control in order.
    QList<QWidget *> chain;
    // Walks the focus chain from the launch-at-login checkbox until it ends or comes back round,
    // keeping only widgets reachable by Tab.
    for (QWidget *widget = m_view->findChild<QCheckBox *>(); widget && !chain.contains(widget); widget = widget->nextInFocusChain()) {
        if (widget->focusPolicy() & Qt::TabFocus) {
            chain << widget;
        }
    }
    // indexOf gives -1 for a widget missing from the chain, so the first check makes sure the
    // disclosure was found before the order checks.
    const auto position = [&](QWidget *widget) { return chain.indexOf(widget); };
    EXPECT_GE(position(m_view->findChild<QToolButton *>()), 0);
    EXPECT_LT(position(m_view->findChild<QToolButton *>()), position(m_form->host));
    EXPECT_LT(position(m_form->host), position(m_form->port));
    EXPECT_LT(position(m_form->port), position(m_form->username));
    EXPECT_LT(position(m_form->username), position(m_form->password));
    EXPECT_LT(position(m_form->password), position(m_form->connect));
}

// Disconnect pressed from the keyboard goes as the section opens: the keyboard goes on to the
// form, not round to the launch-at-login switch, where the next Space would flip it.
TEST_F(SettingsViewKeyringTest, AfterDisconnectTheKeyboardIsInTheForm)
{
    const Config config{QStringLiteral("broker.local"), 1883, QStringLiteral("u"), QStringLiteral("p")};
    // Connected collapses the section, so Disconnect is pressed while the form is hidden.
    openRecording(config, Status::connected(config));
    activate();
    ASSERT_FALSE(m_view->isFormExpanded());
    m_form->disconnect->setFocus();
    QTest::keyClick(m_form->disconnect, Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return m_disconnects == 1; }));
    // The recording action changes no status, so the notConnected state is pushed by hand, as the
    // service would push it.
    m_view->setAppState(AppState(config, Status::notConnected()));
    EXPECT_TRUE(m_view->isFormExpanded());
    EXPECT_FALSE(m_form->disconnect->isVisibleTo(m_view.get()));
    EXPECT_EQ(QApplication::focusWidget(), m_form->host);
    // Space in the host field types into it and does not reach the switch.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_FALSE(m_view->launchAtLogin()) << "the switch stays as it was";
}

TEST_F(SettingsViewKeyringTest, IsAtLeast400WideAndGivesExtraHeightToTheSpaceBelow)
{
    openRecording();
    // Waits until Connect is visible, so the sizes below are those of the open section.
    ASSERT_TRUE(waitUntil([&] { return m_form->connect->isVisible(); }));
    // Asking for 100 px leaves the view at 400 px or more.
    m_view->resize(100, m_view->height());
    EXPECT_GE(m_view->width(), 400);
    // Three levels up from the host field sits the section widget.
    QWidget *section = m_form->host->parentWidget()->parentWidget()->parentWidget();
    const QRect before = section->geometry();
    m_view->resize(m_view->width(), 2000);
    QCoreApplication::processEvents();
    // A taller window leaves the section's top-left and height as they were, so the extra height
    // goes below it.
    EXPECT_EQ(section->geometry(), QRect(before.topLeft(), QSize(section->width(), before.height())));
}

} // namespace

namespace {

// What the form offered at one change of the service's status.
struct Seen {
    Status status;
    bool formEnabled;
    // The widget that had focus when the change came in.
    QWidget *focus;
    bool disconnectOffered;
};

// Matches a message ending "Trying again in N s." with N of 1 or more and no leading zero, or one
// ending "Trying again now.".
const QRegularExpression retryPattern(QStringLiteral(R"(Trying again (in [1-9][0-9]* s|now)\.$)"));
// After the user's Connect failed: what failed, not a request to try again, which the program does.
const QString retryingMessage = QStringLiteral("Failed to connect. Trying again ");

// The service's attempts of its own after a lost connection: the form stays the user's, with
// its focus and what is typed, says when the next attempt comes, and Disconnect stops them.
TEST_F(SettingsViewKeyringTest, RetriesAfterALostConnectionLeaveTheFormToTheUserAndDisconnectStopsThem)
{
    MosquittoBroker broker;
    openOnService();
    activate();
    const Config typed{QStringLiteral("127.0.0.1"), broker.port(), QString(), QString()};
    m_form->type(m_form->host, typed.host);
    m_form->type(m_form->port, QString::number(typed.port));
    pressReturn();
    ASSERT_TRUE(waitForStatus(Status::connected(typed)));
    ASSERT_TRUE(waitUntilStored(typed));

    std::vector<Seen> seen;
    // Goes before `seen`: the status still changes as the fixture tears the service down.
    QObject recorder;
    // Once the service's change is all in: a status and its next attempt come one after the other.
    QObject::connect(m_service.get(), &MQTTService::statusChanged, &recorder, [&] {
        seen.push_back({m_service->status(), m_form->host->isEnabled(), QApplication::focusWidget(), m_form->disconnect->isVisibleTo(m_view.get())});
    }, Qt::QueuedConnection);
    // Stopping the broker drops the established connection.
    broker.stop();
    ASSERT_TRUE(waitUntil([&] { return retryPattern.match(shown(m_form->connectionMessage)).hasMatch(); })) << shown(m_form->connectionMessage).toStdString();
    // This prefix tells a lost connection apart from a failed Connect by the user, whose message
    // starts with retryingMessage.
    EXPECT_TRUE(shown(m_form->connectionMessage).startsWith(QStringLiteral("No connection to the broker. "))) << "the connection was lost, not refused";
    EXPECT_TRUE(m_view->isFormExpanded());
    EXPECT_TRUE(m_form->disconnect->isVisibleTo(m_view.get())) << "the retries can be stopped";

    m_form->host->setFocus();
    QTest::keyClicks(m_form->host, QStringLiteral(".typed"));
    // Cleared so that only changes after the user's typing are checked.
    seen.clear();
    // Through one attempt of the service's own and its failure.
    const auto attempts = [&] { return std::count_if(seen.begin(), seen.end(), [](const Seen &s) { return s.status == Status::connecting(); }); };
    // One attempt has run and a new attempt time is set, so that attempt failed.
    ASSERT_TRUE(waitUntil([&] { return attempts() >= 1 && m_service->nextAttemptTime().isValid(); }));
    QTest::keyClicks(m_form->host, QStringLiteral(".more"));
    for (const Seen &s : seen) {
        SCOPED_TRACE(s.status.description().toStdString());
        EXPECT_TRUE(s.formEnabled);
        EXPECT_EQ(s.focus, m_form->host) << "the focus stays where the user put it";
        EXPECT_TRUE(s.disconnectOffered);
    }
    // Both pieces of typing land on the host field, one before the retries and one after.
    EXPECT_EQ(m_form->host->text(), QStringLiteral("127.0.0.1.typed.more")) << "no retry reloads the fields";
    EXPECT_TRUE(m_form->host->hasFocus());

    QTest::mouseClick(m_form->disconnect, Qt::LeftButton);
    ASSERT_TRUE(waitForStatus(Status::notConnected()));
    EXPECT_FALSE(m_service->nextAttemptTime().isValid());
    EXPECT_FALSE(m_form->disconnect->isVisibleTo(m_view.get())) << "nothing left to stop";
    EXPECT_EQ(shown(m_form->connectionMessage), QString());
    // Delivers any queued status change from the Disconnect before clearing, so it is not counted
    // as an attempt.
    QCoreApplication::processEvents();
    seen.clear();
    broker.start();
    // Three seconds with the broker back up, so a retry that was still scheduled would show in
    // seen.
    waitUntil([] { return false; }, 3000);
    EXPECT_TRUE(seen.empty()) << "no attempt after Disconnect";
    // The broker's log shows a single connection, the one made before the broker stopped.
    EXPECT_EQ(broker.countInLog(QStringLiteral("New client connected from")), 1) << "only the connection before the loss";
}

// The user's own Connect to a broker that cannot be reached: the form is locked only while that
// Connect waits; the failure says so and when the next attempt comes; the keyboard goes back
// where it was, and stays there through the attempts that follow.
TEST_F(SettingsViewKeyringTest, AFailedConnectGivesTheFormBackAndTheRetriesLeaveItSo)
{
    MosquittoBroker broker;
    // Stopped before the view opens; the port stays known, so the typed config points at a broker
    // that cannot be reached.
    broker.stop();
    openOnService();
    activate();
    const Config typed{QStringLiteral("127.0.0.1"), broker.port(), QString(), QString()};
    m_form->type(m_form->host, typed.host);
    m_form->type(m_form->port, QString::number(typed.port));

    std::vector<Seen> seen;
    // Goes before `seen`: the status still changes as the fixture tears the service down.
    QObject recorder;
    QObject::connect(m_service.get(), &MQTTService::statusChanged, &recorder, [&] {
        seen.push_back({m_service->status(), m_form->host->isEnabled(), QApplication::focusWidget(), m_form->disconnect->isVisibleTo(m_view.get())});
    }, Qt::QueuedConnection);
    m_form->port->setFocus();
    // Return in the port field, where the focus should come back after the failure.
    QTest::keyClick(m_form->port, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return retryPattern.match(shown(m_form->connectionMessage)).hasMatch(); })) << shown(m_form->connectionMessage).toStdString();
    ASSERT_FALSE(seen.empty());
    // The first recorded change is the user's own Connect.
    EXPECT_EQ(seen.front().status, Status::connecting());
    EXPECT_FALSE(seen.front().formEnabled) << "the user's own Connect locks the form while it waits";
    EXPECT_TRUE(seen.front().disconnectOffered) << "and can be stopped";
    EXPECT_TRUE(m_form->host->isEnabled());
    EXPECT_TRUE(shown(m_form->connectionMessage).startsWith(retryingMessage)) << shown(m_form->connectionMessage).toStdString();
    EXPECT_TRUE(m_form->port->hasFocus()) << "the keyboard is back where it was";

    seen.clear();
    // At least two changes, the attempt and its failure, and a next attempt scheduled.
    ASSERT_TRUE(waitUntil([&] { return seen.size() >= 2 && m_service->nextAttemptTime().isValid(); })) << "an attempt of the service's own, failed";
    for (const Seen &s : seen) {
        SCOPED_TRACE(s.status.description().toStdString());
        EXPECT_TRUE(s.formEnabled);
        EXPECT_EQ(s.focus, m_form->port);
    }
    EXPECT_TRUE(shown(m_form->connectionMessage).startsWith(retryingMessage)) << "the same settings still fail";

    // The broker is back: an attempt of its own connects.
    broker.start();
    ASSERT_TRUE(waitForStatus(Status::connected(typed)));
    // Connecting collapses the section and clears the message.
    EXPECT_FALSE(m_view->isFormExpanded());
    EXPECT_EQ(shown(m_form->connectionMessage), QString());
}

} // namespace
