/*
 * Tests PasswordStore against a Secret Service on the test's session bus.
 * TestSupport::SecretService provides a working one; the DBusMock provides a name holder that
 * never answers. The first case covers reading before any write, reading back through a second
 * store, replacing, clearing, and a scan of the home folder for a plaintext copy. The second
 * expects both reading and writing to fail with a PasswordStoreError that carries a message.
 */
#include "PasswordStore.h"

#include "DBusSandbox.h"
#include "SecretService.h"
#include "TaskFailure.h"

#include <QCoro/QCoroTask>
#include <QDirIterator>
#include <QFile>
#include <QStandardPaths>

#include <gtest/gtest.h>

using Platform::PasswordStore;
using Platform::PasswordStoreError;
using TestSupport::failureOf;
using TestSupport::whatOf;

namespace {

QString readBack(const PasswordStore &store)
{
    // Blocks, running the event loop, until the asynchronous read finishes.
    return QCoro::waitFor(store.readPassword());
}

// Every file under the test's home that holds `text` in the clear.
QStringList filesHolding(const QByteArray &text)
{
    // Walks every regular and hidden file below the home folder recursively. Files that cannot be
    // opened are skipped, because the open check comes first in the condition.
    QStringList found;
    QDirIterator files(QDir::homePath(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(text)) {
            found << file.fileName();
        }
    }
    return found;
}

} // namespace

TEST(PasswordStoreTest, keepsThePasswordInTheSecretServiceOnly)
{
    const TestSupport::SecretService secrets;
    const PasswordStore store;
    EXPECT_EQ(readBack(store), QString()) << "nothing stored yet reads as empty";

    // Non-ASCII letters, quotes and a slash, so any change to the bytes on the way through would
    // show.
    const QString password = QStringLiteral("pässwörd \"with\" / signs");
    ASSERT_EQ(failureOf(store.writePassword(password)), nullptr);
    EXPECT_EQ(readBack(store), password);
    // A fresh store finds the same password, so the stored secret does not depend on the instance
    // that wrote it.
    EXPECT_EQ(readBack(PasswordStore()), password) << "another store of the program finds it";
    // gnome-keyring keeps its login keyring encrypted under the test's home.
    EXPECT_EQ(filesHolding(password.toUtf8()), QStringList());

    ASSERT_EQ(failureOf(store.writePassword(QStringLiteral("second"))), nullptr);
    EXPECT_EQ(readBack(store), QStringLiteral("second")) << "a new password replaces the old";
    // Writing an empty password reads back empty, the same as when nothing was stored.
    ASSERT_EQ(failureOf(store.writePassword(QString())), nullptr);
    EXPECT_EQ(readBack(store), QString());
}

TEST(PasswordStoreTest, aSecretServiceThatFailsIsAnError)
{
    // Holds the Secret Service's name but answers no call, so the bus cannot start a real one.
    const auto broken = TestSupport::DBusMock::plain(QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
                                                     QStringLiteral("org.freedesktop.Secret.Service"), TestSupport::DBusMock::Bus::session);
    const PasswordStore store;
    // Both calls are run before the loop starts, and each must have failed.
    for (const std::exception_ptr &thrown : {failureOf(store.readPassword()), failureOf(store.writePassword(QStringLiteral("x")))}) {
        ASSERT_NE(thrown, nullptr);
        EXPECT_THROW(std::rethrow_exception(thrown), PasswordStoreError);
        EXPECT_FALSE(whatOf(thrown).empty()) << "carries QtKeychain's text";
    }
}
