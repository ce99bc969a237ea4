/*
 * Tests a LaunchAtLoginToggle against the autostart entry that Platform::LoginItem reads and
 * writes under the test's XDG_CONFIG_HOME. Each test starts and ends with that autostart folder
 * gone. It flips the switch by mouse or keyboard and checks both the switch and the entry file on
 * disk. Failures are forced by a file where the folder belongs or a folder where the entry
 * belongs, and the "LaunchAtLoginToggle" log category is captured to see what was logged. The last
 * test checks that SettingsView shows the toggle's failure text in a MessageLabel beneath it.
 */
#include "LaunchAtLoginToggle.h"

#include "AppState.h"
#include "LoginItem.h"
#include "MessageLabel.h"
#include "SettingsView.h"

#include "LogCapture.h"
#include "FileContent.h"
#include "QtPrinting.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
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
        // Both removals are needed: removeRecursively clears a folder, and QFile::remove clears
        // the plain file that the failure tests put where the folder belongs.
        QDir(m_folder).removeRecursively();
        QFile::remove(m_folder);
    }
    void TearDown() override
    {
        // The same cleanup afterwards, so a blocking file or folder left by one test cannot make
        // the next one fail.
        QDir(m_folder).removeRecursively();
        QFile::remove(m_folder);
    }

    // Flips the switch as the user does: a click with the mouse, then Space.
    static void flip(LaunchAtLoginToggle &toggle, bool useKeyboard)
    {
        // The toggle must hold the focus first, or the Space key goes to no widget and the switch
        // stays as it was.
        if (useKeyboard) {
            toggle.setFocus();
            QTest::keyClick(&toggle, Qt::Key_Space);
        } else {
            // The click lands at the centre of the widget's rect, so it falls inside the switch's
            // clickable area.
            QTest::mouseClick(&toggle, Qt::LeftButton, {}, toggle.rect().center());
        }
    }

    // SetUp asserts that this lies under the temporary path before anything here is deleted.
    const QString m_folder = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/autostart");
    // Reads the entry independently of the toggle, so each check sees what the desktop would see.
    const Platform::LoginItem m_item;
    // Successful flips must leave this empty, and each failure must add exactly one entry.
    LogCapture m_log{"LaunchAtLoginToggle"};
};

TEST_F(LaunchAtLoginToggleTest, SwitchingOnWritesTheEntryAndOffRemovesIt)
{
    // Starts off, with no entry on disk because SetUp removed the folder.
    LaunchAtLoginToggle toggle(false);
    toggle.show();
    EXPECT_EQ(toggle.text(), QStringLiteral("Launch at login"));

    flip(toggle, false);
    EXPECT_TRUE(toggle.isOn());
    EXPECT_TRUE(m_item.isEnabled());
    // The entry must launch the running executable, its encoded path quoted in the Exec line.
    EXPECT_TRUE(contentOf(m_item.entryPath()).contains("Exec=\"" + QFile::encodeName(QCoreApplication::applicationFilePath()) + '"'));

    // The second flip uses Space, so one test covers both input paths.
    flip(toggle, true);
    EXPECT_FALSE(toggle.isOn());
    EXPECT_FALSE(QFileInfo::exists(m_item.entryPath()));
    EXPECT_TRUE(m_log.entries().isEmpty()) << m_log.entries().join(u'\n').toStdString();
}

TEST_F(LaunchAtLoginToggleTest, SwitchingOnWhileEnabledRegistersAfresh)
{
    // An entry of an older installation in another place.
    writeFile(m_item.entryPath(), "[Desktop Entry]\nType=Application\nName=Murvale\nExec=/old/place/murvale\n");
    // Any entry counts as enabled, even one whose Exec points elsewhere.
    ASSERT_TRUE(m_item.isEnabled());
    LaunchAtLoginToggle toggle(false);

    // Turning on while already enabled still rewrites the entry with the current executable.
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
        // Lets any work queued by show run before the toggle is destroyed, so a write or removal
        // it caused would be seen below.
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
TEST_F(LaunchAtLoginToggleTest, AFailureIsLoggedAndTheSwitchShowsTheEntryAsItIsWithTheReason)
{
    // A plain file at the folder's path makes creating the folder fail.
    writeFile(m_folder, "not a folder");
    LaunchAtLoginToggle toggle(false);
    QSignalSpy changes(&toggle, &LaunchAtLoginToggle::isOnChanged);
    toggle.show();

    flip(toggle, false);
    EXPECT_FALSE(toggle.isOn()) << "no entry was written";
    EXPECT_EQ(toggle.checkState(), Qt::Unchecked);
    // Two changes: the switch first reports on, then back off once the write fails, so listeners
    // end with the real state.
    EXPECT_EQ(changes.count(), 2);
    EXPECT_EQ(changes.last().at(0).toBool(), false) << "the last change told is the real state";
    ASSERT_EQ(m_log.entries().size(), 1);
    EXPECT_TRUE(m_log.entries().at(0).startsWith(QStringLiteral("error: Failed to enable launch at login: Cannot create the folder ") + m_folder))
        << m_log.entries().at(0).toStdString();
    EXPECT_TRUE(toggle.failure().startsWith(QStringLiteral("Launch at login could not be turned on: Cannot create the folder ") + m_folder))
        << toggle.failure().toStdString();

    // Once the folder can take it, the next try works and the reason goes.
    QFile::remove(m_folder);
    // With the blocking file gone, the same flip succeeds and clears the failure text.
    flip(toggle, false);
    EXPECT_TRUE(toggle.isOn());
    EXPECT_TRUE(m_item.isEnabled());
    EXPECT_EQ(toggle.failure(), QString());

    // The entry cannot go (a folder stands in its place): the switch shows what the desktop sees.
    QFile::remove(m_item.entryPath());
    // Writing a file inside the entry's path makes it a non-empty folder, so removing the entry
    // fails.
    writeFile(m_item.entryPath() + QStringLiteral("/blocker"), "x");
    // Clears the earlier entries, so only the failure to disable is counted.
    m_log.clear();
    flip(toggle, true);
    ASSERT_EQ(m_log.entries().size(), 1);
    EXPECT_TRUE(m_log.entries().at(0).startsWith(QStringLiteral("error: Failed to disable launch at login: Cannot remove ") + m_item.entryPath()))
        << m_log.entries().at(0).toStdString();
    // Compared with what LoginItem reports, not a fixed value, since the switch must mirror the
    // disk after a failed removal.
    EXPECT_EQ(toggle.isOn(), m_item.isEnabled());
    EXPECT_TRUE(toggle.failure().startsWith(QStringLiteral("Launch at login could not be turned off: Cannot remove ") + m_item.entryPath()))
        << toggle.failure().toStdString();
}

// An entry removed or written by other means (the desktop's own settings, a file manager).
TEST_F(LaunchAtLoginToggleTest, ReadsTheEntryWheneverItsWindowIsShownOrComesForward)
{
    // Writes the entry directly, not through the toggle.
    m_item.registerItem();
    QWidget window;
    auto *toggle = new LaunchAtLoginToggle(m_item.isEnabled(), &window);
    window.show();
    // The window must be active before the synthetic activations below mean anything.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    EXPECT_TRUE(toggle->isOn());

    QFile::remove(m_item.entryPath());
    // Hiding and showing again must make the toggle read the entry afresh.
    window.hide();
    window.show();
    EXPECT_FALSE(toggle->isOn()) << "shown again, it reads the entry again";

    writeFile(m_item.entryPath(), "[Desktop Entry]\nType=Application\nExec=/somewhere/else\n");
    QEvent activate(QEvent::WindowActivate);
    // The event goes to the parent window, not the toggle, so the toggle must watch its window's
    // activation.
    QCoreApplication::sendEvent(&window, &activate);
    EXPECT_TRUE(toggle->isOn()) << "coming forward, it reads the entry again";
    EXPECT_EQ(contentOf(m_item.entryPath()), QByteArray("[Desktop Entry]\nType=Application\nExec=/somewhere/else\n")) << "reading registers nothing";

    QFile::remove(m_item.entryPath());
    QCoreApplication::sendEvent(&window, &activate);
    EXPECT_FALSE(toggle->isOn());
    EXPECT_FALSE(QFileInfo::exists(m_item.entryPath())) << "reading writes nothing";
    EXPECT_TRUE(m_log.entries().isEmpty()) << m_log.entries().join(u'\n').toStdString();
}

// The settings window says why under the switch, until a change works or it is opened again.
TEST_F(LaunchAtLoginToggleTest, TheSettingsWindowShowsTheReasonUnderTheSwitch)
{
    writeFile(m_folder, "not a folder");
    // The two callbacks finish at once, so nothing connects while the window is used.
    SettingsView view([](MQTTService::Config) -> QCoro::Task<> { co_return; }, []() -> QCoro::Task<> { co_return; }, nullptr, false);
    view.setAppState(AppState({}, MQTTService::Status::notConnected()));
    view.show();
    auto *toggle = view.findChild<LaunchAtLoginToggle *>();
    // Found by object name, since the view may hold other MessageLabels.
    auto *message = view.findChild<MessageLabel *>(QStringLiteral("launchAtLoginMessage"));
    ASSERT_TRUE(toggle && message);
    EXPECT_FALSE(message->isVisible());

    flip(*toggle, true);
    EXPECT_TRUE(message->isVisible());
    EXPECT_EQ(message->text(), toggle->failure());
    // The message's top must lie below the toggle's last pixel row, y + height - 1.
    EXPECT_GT(message->y(), toggle->y() + toggle->height() - 1) << "under the switch";
    EXPECT_FALSE(view.launchAtLogin());

    view.hide();
    view.show();
    // Reopening the window hides an earlier failure.
    EXPECT_FALSE(message->isVisible()) << "opened again, the window starts without it";

    flip(*toggle, true);
    ASSERT_TRUE(message->isVisible());
    QFile::remove(m_folder);
    // After the blocking file is removed, the same flip succeeds, the view reports launch at login
    // on and the message goes.
    flip(*toggle, true);
    EXPECT_TRUE(view.launchAtLogin());
    EXPECT_FALSE(message->isVisible()) << "a change that works clears it";
}

} // namespace
