/*
 * Tests the login item, which writes, reads and removes an autostart desktop entry under
 * XDG_CONFIG_HOME. The fixture deletes the whole autostart folder before and after each case and
 * works out the expected entry path from the application id, so every case starts with no entry.
 * The cases check the written Exec line and its quoting of percent signs, how Hidden=true is read,
 * and that error messages name the path. A parameterised case runs each written entry through the
 * gio launcher, so a program whose path holds blanks, quotes, shell signs, control characters or
 * non-ASCII text must really start.
 */
#include "LoginItem.h"

#include "ApplicationId.h"

#include "DBusSandbox.h"
#include "FileContent.h"
#include "QtPrinting.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using Platform::LoginItem;
using Platform::LoginItemError;
using TestSupport::waitUntil;
using TestSupport::writeFile;

namespace {

// The folder is read from the environment on every call, so it follows whatever the test main set.
// With XDG_CONFIG_HOME unset it becomes the root-level "/autostart", which the check in SetUp
// rejects before anything is deleted.
QString autostartFolder()
{
    return qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/autostart");
}

class LoginItemTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The test main points XDG_CONFIG_HOME into a temporary folder; never the user's own.
        ASSERT_TRUE(autostartFolder().startsWith(QDir::tempPath()));
        // With the folder gone, isEnabled starts out false and registerItem has to create the
        // folder itself.
        QDir(autostartFolder()).removeRecursively();
    }
    void TearDown() override { QDir(autostartFolder()).removeRecursively(); }

    // Expected entry path, for example <config>/autostart/<application id>.desktop. The member
    // initializer runs when the fixture is built, before SetUp, and reads the same environment.
    const QString m_entry = autostartFolder() + u'/' + Platform::applicationId() + QStringLiteral(".desktop");
};

TEST_F(LoginItemTest, RegisterWritesTheEntryAndUnregisterRemovesIt)
{
    // The program path does not need to exist, because this case only inspects the written text
    // and never launches it.
    const LoginItem item(QStringLiteral("/opt/murvale/bin/murvale"));
    EXPECT_EQ(item.entryPath(), m_entry);
    // Nothing is registered yet, because SetUp removed the folder.
    EXPECT_FALSE(item.isEnabled());

    item.registerItem();
    EXPECT_TRUE(item.isEnabled());
    const QString content = QString::fromUtf8(TestSupport::contentOf(m_entry));
    EXPECT_TRUE(content.startsWith(QStringLiteral("[Desktop Entry]\n"))) << content.toStdString();
    EXPECT_TRUE(content.contains(QStringLiteral("\nType=Application\n"))) << content.toStdString();
    // The path must sit inside double quotes, so that a path with blanks stays a single argument.
    EXPECT_TRUE(content.contains(QStringLiteral("\nExec=\"/opt/murvale/bin/murvale\"\n"))) << content.toStdString();
    // Written in one step: no temporary file is left beside it.
    EXPECT_EQ(QDir(autostartFolder()).entryList(QDir::Files | QDir::Hidden), QStringList{QFileInfo(m_entry).fileName()});

    // After unregistering, the file must be gone and the item must read as disabled.
    item.unregisterItem();
    EXPECT_FALSE(QFileInfo::exists(m_entry));
    EXPECT_FALSE(item.isEnabled());
    // A second unregister, with no entry left, must not throw: removing an absent entry counts as
    // success.
    EXPECT_NO_THROW(item.unregisterItem());
}

// GLib looks for the program before it expands "%%", so a path with "%" is checked here by its text.
TEST(LoginItemExecValueTest, DoublesThePercentSignOfAFieldCode)
{
    // A lone "%u" would be read as a URL field code. Each "%" is doubled and the whole value is
    // quoted, so "/opt/100% %u/murvale" becomes "\"/opt/100%% %%u/murvale\"".
    EXPECT_EQ(LoginItem::execValue(QStringLiteral("/opt/100% %u/murvale")), QStringLiteral("\"/opt/100%% %%u/murvale\""));
}

TEST_F(LoginItemTest, ByDefaultTheEntryStartsTheRunningProgram)
{
    // The default-constructed item is expected to point at the running test binary, as
    // QCoreApplication::applicationFilePath reports it.
    LoginItem().registerItem();
    EXPECT_TRUE(QString::fromUtf8(TestSupport::contentOf(m_entry)).contains(QStringLiteral("\nExec=\"") + QCoreApplication::applicationFilePath() + u'"'));
}

TEST_F(LoginItemTest, AHiddenEntryIsNotEnabledUntilRegisteredAgain)
{
    // The entry file exists, but Hidden=true means it is switched off.
    writeFile(m_entry, "[Desktop Entry]\nType=Application\nExec=true\nHidden=true\n");
    const LoginItem item(QStringLiteral("/usr/bin/true"));
    EXPECT_FALSE(item.isEnabled());

    // Registering rewrites the entry, so the Hidden flag no longer applies.
    item.registerItem();
    EXPECT_TRUE(item.isEnabled());

    // Hidden=false counts the same as having no Hidden key: the entry stays enabled.
    writeFile(m_entry, "[Desktop Entry]\nType=Application\nExec=true\nHidden=false\n");
    EXPECT_TRUE(item.isEnabled());
}

TEST_F(LoginItemTest, FailuresNameTheFileAndTheReason)
{
    const LoginItem item(QStringLiteral("/usr/bin/true"));

    // A file where the folder should be: nothing can be written into it.
    writeFile(autostartFolder(), "not a folder");
    // registerItem must throw LoginItemError with the folder path in its message. If it returns
    // normally, the FAIL marks the case as failed.
    try {
        item.registerItem();
        FAIL() << "registered into a file";
    } catch (const LoginItemError &error) {
        EXPECT_TRUE(QString::fromUtf8(error.what()).contains(autostartFolder())) << error.what();
    }
    // Removes the blocking file so the next step can create the real folder.
    QFile::remove(autostartFolder());

    // A folder with content where the entry should be: it cannot be removed as a file.
    writeFile(m_entry + QStringLiteral("/keep"), "x");
    // A folder standing at the entry path does not count as an enabled entry.
    EXPECT_FALSE(item.isEnabled());
    try {
        item.unregisterItem();
        FAIL() << "removed a folder";
    } catch (const LoginItemError &error) {
        // The message must begin with "Cannot remove " followed by the entry path.
        EXPECT_TRUE(QString::fromUtf8(error.what()).startsWith(QStringLiteral("Cannot remove ") + m_entry)) << error.what();
    }
}

// The desktop's own launcher (GLib, as GNOME and others start autostart entries) runs the
// program from the entry, whatever characters its path holds.
class LoginItemExecTest : public ::testing::TestWithParam<const char *>
{
};

// Each parameter becomes a folder name inside a fresh temporary directory. The program there is a
// shell script that writes a marker file, so the only evidence that it started is that side
// effect.
TEST_P(LoginItemExecTest, TheDesktopStartsTheProgramFromItsEntry)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString marker = dir.filePath(QStringLiteral("ran"));
    const QString folder = dir.filePath(QString::fromUtf8(GetParam()));
    const QString program = folder + QStringLiteral("/murvale");
    // Only the plain temporary path of the marker goes into the single-quoted script line, never
    // the awkward folder name, so the script itself always parses.
    writeFile(program, "#!/bin/sh\necho started > '" + QFile::encodeName(marker) + "'\n");
    // The owner execute bit is set so that the script can run directly through its shebang line.
    ASSERT_TRUE(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    const LoginItem item(program);
    item.registerItem();
    ASSERT_TRUE(item.isEnabled());

    QProcess launcher;
    // gio launch starts the entry the way the desktop would, including its parsing of the Exec
    // value.
    launcher.start(QStringLiteral("gio"), {QStringLiteral("launch"), item.entryPath()});
    ASSERT_TRUE(launcher.waitForFinished());
    EXPECT_EQ(launcher.exitCode(), 0) << launcher.readAllStandardError().toStdString();
    // The program may run only after gio has returned, so the marker is polled. On failure the
    // Exec value is printed to show how the path was written.
    EXPECT_TRUE(waitUntil([&] { return QFileInfo::exists(marker); })) << LoginItem::execValue(program).toStdString();
}

// The values cover blanks, both kinds of quote, shell expansions, backslashes, tab and newline,
// multi-byte UTF-8 including a character outside the Basic Multilingual Plane, and shell operators
// and glob signs.
INSTANTIATE_TEST_SUITE_P(
    AwkwardPaths,
    LoginItemExecTest,
    ::testing::Values("plain", "with blanks  in it", "double \"quotes\" and 'single'", "dollar $HOME and `ticks`", "back\\slash \\\\ two",
        "tab\tand\nnewline", "ümlaut ☃ 𝄞", "semi;colon & pipe | <angle> #hash ~tilde *?"));

} // namespace
