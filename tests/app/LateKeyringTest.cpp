// A program of its own: the keyring client keeps the first Secret Service it met for the
// process. Here that is a real gnome-keyring, held (SIGSTOP) while the user works in the window.
#include "AppDelegate.h"
#include "MessageLabel.h"
#include "MurvaleApp.h"
#include "PasswordStore.h"
#include "SettingsView.h"
#include "SettingsWindow.h"

#include "DBusSandbox.h"
#include "MosquittoBroker.h"
#include "SecretService.h"
#include "TaskFailure.h"

#include <QCoro/QCoroTask>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include "QtPrinting.h"

#include <gtest/gtest.h>

#include <memory>

using Config = MQTTService::Config;
using Status = MQTTService::Status;
using TestSupport::waitUntil;

namespace {

const QString unreadableMessage = QStringLiteral("The password could not be read from the keyring, so Murvale has not connected. Enter the password and connect.");
const QString unwritableMessage = QStringLiteral("The password could not be stored in the keyring. It is kept only until Murvale quits.");

// The message a label shows, empty while it is hidden.
QString shown(const MessageLabel *label)
{
    return label->isVisibleTo(label->window()) ? label->text() : QString();
}

QString keyringPassword()
{
    return QCoro::waitFor(Platform::PasswordStore().readPassword());
}

class LateKeyringTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { s_secrets = new TestSupport::SecretService; }
    static void TearDownTestSuite()
    {
        delete s_secrets;
        s_secrets = nullptr;
    }

    // Settings stored by an earlier run: the broker's user, and a password in the keyring that
    // the broker no longer takes.
    void SetUp() override
    {
        QSettings().setValue(QStringLiteral("mqttConfig"), Config{QStringLiteral("127.0.0.1"), m_broker.port(), QStringLiteral("ann"), QString()}.toJson());
        ASSERT_EQ(TestSupport::failureOf(Platform::PasswordStore().writePassword(QStringLiteral("stale horse"))), nullptr);
    }

    void TearDown() override
    {
        s_secrets->resume();
        if (m_app) {
            QCoro::waitFor(m_app->appDelegate()->mqttService()->disconnect());
        }
        m_app.reset();
        QSettings().clear();
    }

    // The program started with the keyring held; the settings window, once it shows.
    SettingsView *launch()
    {
        m_app = std::make_unique<MurvaleApp>(nullptr);
        m_app->launch();
        if (!waitUntil([&] { return m_app->settingsWindow() && m_app->settingsWindow()->isVisible(); }, 40000)) {
            return nullptr;
        }
        return qobject_cast<SettingsView *>(m_app->settingsWindow()->content());
    }

    static void type(QLineEdit *field, const QString &text)
    {
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
    }

    MQTTService *service() const { return m_app->appDelegate()->mqttService(); }

    static TestSupport::SecretService *s_secrets;
    TestSupport::MosquittoBroker m_broker{TestSupport::MosquittoBroker::Credentials{QStringLiteral("ann"), QStringLiteral("correct horse")}};
    std::unique_ptr<MurvaleApp> m_app;
};

TestSupport::SecretService *LateKeyringTest::s_secrets = nullptr;

} // namespace

// The keyring answers only once the user has typed and pressed Connect: its password neither
// overwrites what was typed nor starts a connect of its own.
TEST_F(LateKeyringTest, aPasswordThatComesAfterTheUsersConnectChangesNothing)
{
    s_secrets->stop();
    m_app = std::make_unique<MurvaleApp>(nullptr);
    m_app->launch();
    m_app->appDelegate()->showSettingsWindow();
    ASSERT_TRUE(waitUntil([&] { return m_app->settingsWindow() && m_app->settingsWindow()->isVisible(); }));
    auto *view = qobject_cast<SettingsView *>(m_app->settingsWindow()->content());
    auto *password = view->findChild<QLineEdit *>(QStringLiteral("password"));
    type(password, QStringLiteral("correct horse"));
    // The user's connect still waits for the broker when the keyring answers.
    m_broker.freeze();
    QTest::mouseClick(view->findChild<QPushButton *>(QStringLiteral("connect")), Qt::LeftButton);
    ASSERT_EQ(service()->status(), Status::connecting());

    s_secrets->resume();
    EXPECT_EQ(keyringPassword(), QStringLiteral("stale horse")) << "the keyring answers again, to the launch's read first";
    QCoreApplication::processEvents();
    EXPECT_EQ(password->text(), QStringLiteral("correct horse")) << "what the user typed stays";
    m_broker.thaw();

    const Config typed{QStringLiteral("127.0.0.1"), m_broker.port(), QStringLiteral("ann"), QStringLiteral("correct horse")};
    ASSERT_TRUE(waitUntil([&] { return service()->status() == Status::connected(typed); })) << service()->status().description().toStdString();
    ASSERT_TRUE(waitUntil([&] { return keyringPassword() == typed.password; })) << "the user's password is stored";
    waitUntil([] { return false; }, 500);
    EXPECT_EQ(service()->status(), Status::connected(typed));
    EXPECT_EQ(password->text(), typed.password);
    EXPECT_EQ(m_broker.countInLog(QStringLiteral("New client connected from")), 1) << "only the user's connect reached the broker";
}

// A keyring that does not answer at all: the window asks for the password, with the keyboard
// there; the user's Connect clears what the keyring said, and the store that follows gives up
// on it as soon as the read did, saying so even though the section had folded.
TEST_F(LateKeyringTest, theKeyringsMessageSaysWhatHappenedLast)
{
    s_secrets->stop();
    SettingsView *view = launch();
    ASSERT_NE(view, nullptr) << "well before the keyring's client would give up by itself (about 50 s)";
    auto *keyringMessage = view->findChild<MessageLabel *>(QStringLiteral("passwordStoreMessage"));
    auto *password = view->findChild<QLineEdit *>(QStringLiteral("password"));
    auto *connect = view->findChild<QPushButton *>(QStringLiteral("connect"));
    ASSERT_TRUE(waitUntil([&] { return shown(keyringMessage) == unreadableMessage; }));
    EXPECT_EQ(m_app->settingsWindow()->focusWidget(), password) << "the keyboard goes where the message points";
    // Like every other message of the form, above Connect.
    const auto top = [&](QWidget *widget) { return widget->mapTo(view, QPoint(0, 0)).y(); };
    EXPECT_LE(top(keyringMessage) + keyringMessage->height(), top(connect));
    EXPECT_EQ(keyringMessage->parentWidget(), view->findChild<MessageLabel *>(QStringLiteral("connectionMessage"))->parentWidget());

    type(password, QStringLiteral("correct horse"));
    QTest::mouseClick(connect, Qt::LeftButton);
    EXPECT_EQ(shown(keyringMessage), QString()) << "the Connect makes it stale";
    ASSERT_TRUE(waitUntil([&] { return service()->status().kind() == Status::Case::connected; }));
    EXPECT_EQ(shown(keyringMessage), QString()) << "while the store waits, nothing says \"has not connected\"";
    // The store gives up after the read's 10 s, well before the keyring's client would by
    // itself (25 s and more).
    ASSERT_TRUE(waitUntil([&] { return shown(keyringMessage) == unwritableMessage; }, 20000)) << shown(keyringMessage).toStdString();
    EXPECT_EQ(service()->status().kind(), Status::Case::connected);
    EXPECT_TRUE(view->isFormExpanded()) << "the message shows while connected";
}
