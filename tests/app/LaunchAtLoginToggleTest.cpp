#include "LaunchAtLoginToggle.h"

#include "LoginItem.h"

#include "LogCapture.h"
#include "FileContent.h"
#include "QtPrinting.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <gtest/gtest.h>

using TestSupport::contentOf;
using TestSupport::LogCapture;
using TestSupport::writeFile;

namespace {

class LaunchAtLoginToggleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The test main's temporary XDG_CONFIG_HOME; never the user's autostart folder.
        ASSERT_TRUE(m_folder.startsWith(QDir::tempPath()));
        QDir(m_folder).removeRecursively();
        QFile::remove(m_folder);
    }
    void TearDown() override
    {
        QDir(m_folder).removeRecursively();
        QFile::remove(m_folder);
    }

    // Flips the switch as the user does: a click with the mouse, then Space.
    static void flip(LaunchAtLoginToggle &toggle, bool useKeyboard)
    {
        if (useKeyboard) {
            toggle.setFocus();
            QTest::keyClick(&toggle, Qt::Key_Space);
        } else {
            QTest::mouseClick(&toggle, Qt::LeftButton, {}, toggle.rect().center());
        }
    }

    const QString m_folder = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/autostart");
    const Platform::LoginItem m_item;
    LogCapture m_log{"LaunchAtLoginToggle"};
};

TEST_F(LaunchAtLoginToggleTest, SwitchingOnWritesTheEntryAndOffRemovesIt)
{
    LaunchAtLoginToggle toggle(false);
    toggle.show();
    EXPECT_EQ(toggle.text(), QStringLiteral("Launch at login"));

    flip(toggle, false);
    EXPECT_TRUE(toggle.isOn());
    EXPECT_TRUE(m_item.isEnabled());
    EXPECT_TRUE(contentOf(m_item.entryPath()).contains("Exec=\"" + QFile::encodeName(QCoreApplication::applicationFilePath()) + '"'));

    flip(toggle, true);
    EXPECT_FALSE(toggle.isOn());
    EXPECT_FALSE(QFileInfo::exists(m_item.entryPath()));
    EXPECT_TRUE(m_log.entries().isEmpty()) << m_log.entries().join(u'\n').toStdString();
}

TEST_F(LaunchAtLoginToggleTest, SwitchingOnWhileEnabledRegistersAfresh)
{
    // An entry of an older installation in another place.
    writeFile(m_item.entryPath(), "[Desktop Entry]\nType=Application\nName=Murvale\nExec=/old/place/murvale\n");
    ASSERT_TRUE(m_item.isEnabled());
    LaunchAtLoginToggle toggle(false);

    toggle.setOn(true);
    const QByteArray entry = contentOf(m_item.entryPath());
    EXPECT_FALSE(entry.contains("/old/place")) << entry.toStdString();
    EXPECT_TRUE(entry.contains(QFile::encodeName(QCoreApplication::applicationFilePath())));
}

TEST_F(LaunchAtLoginToggleTest, TheStateItStartsWithChangesNothing)
{
    {
        LaunchAtLoginToggle toggle(true);
        toggle.show();
        QCoreApplication::processEvents();
    }
    EXPECT_FALSE(QFileInfo::exists(m_item.entryPath())) << "starting on registers nothing";

    writeFile(m_item.entryPath(), "[Desktop Entry]\nType=Application\nExec=/somewhere/else\n");
    {
        LaunchAtLoginToggle toggle(false);
        toggle.show();
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(contentOf(m_item.entryPath()), QByteArray("[Desktop Entry]\nType=Application\nExec=/somewhere/else\n")) << "starting off removes nothing";
}

// The folder cannot take the entry (tests run as root, whom no permission stops, so a file
// stands where the folder belongs), or the entry cannot be removed (a folder in its place).
TEST_F(LaunchAtLoginToggleTest, AFailureIsLoggedAndTheSwitchStaysWhereItWasPut)
{
    writeFile(m_folder, "not a folder");
    LaunchAtLoginToggle toggle(false);
    toggle.show();

    flip(toggle, false);
    EXPECT_TRUE(toggle.isOn());
    ASSERT_EQ(m_log.entries().size(), 1);
    EXPECT_TRUE(m_log.entries().at(0).startsWith(QStringLiteral("error: Failed to enable launch at login: Cannot create the folder ") + m_folder))
        << m_log.entries().at(0).toStdString();

    QFile::remove(m_folder);
    writeFile(m_item.entryPath() + QStringLiteral("/blocker"), "x");
    m_log.clear();
    flip(toggle, true);
    EXPECT_FALSE(toggle.isOn());
    ASSERT_EQ(m_log.entries().size(), 1);
    EXPECT_TRUE(m_log.entries().at(0).startsWith(QStringLiteral("error: Failed to disable launch at login: Cannot remove ") + m_item.entryPath()))
        << m_log.entries().at(0).toStdString();
}

} // namespace
