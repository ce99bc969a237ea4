// Its own program: the keyring client keeps the first Secret Service it met for the process.
#include "SettingsViewFixture.h"

#include "DBusSandbox.h"
#include "LogCapture.h"
#include "QtPrinting.h"
#include "ServicePrinting.h"

#include <gtest/gtest.h>

using namespace SettingsViewTesting;
using TestSupport::LogCapture;

namespace {

// No Secret Service answers: the password lives on for the session only, and the user is told.
TEST_F(SettingsViewTest, WithoutAKeyringThePasswordIsKeptForTheSessionAndTheUserIsTold)
{
    // Holds the Secret Service's name without serving it, so the bus starts no real one.
    const auto broken = TestSupport::DBusMock::plain(QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
                                                     QStringLiteral("org.freedesktop.Secret.Service"), TestSupport::DBusMock::Bus::session);
    LogCapture log{"BrokerSettings"};
    const Config typed{QStringLiteral("broker"), 1883, QStringLiteral("ann"), QStringLiteral("s3cret")};
    openRecording(typed);

    pressReturn();
    ASSERT_TRUE(waitUntil([&] { return !shown(m_form->passwordStoreMessage).isEmpty(); }));
    EXPECT_EQ(m_connects, std::vector<Config>{typed}) << "this session's connect has the password";
    EXPECT_EQ(storedConfig(), withoutPassword(typed)) << "the settings file never holds it";
    EXPECT_EQ(m_form->password->text(), typed.password);
    EXPECT_EQ(log.entries().size(), 1);
    EXPECT_TRUE(log.entries().value(0).startsWith(QStringLiteral("error: Failed to store the password in the keyring: "))) << log.entries().join(u'\n').toStdString();
    EXPECT_TRUE(shown(m_form->passwordStoreMessage).contains(QStringLiteral("kept only until Murvale quits")));
}

} // namespace
