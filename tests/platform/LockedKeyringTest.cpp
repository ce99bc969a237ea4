// Its own program: the keyring client keeps the first Secret Service it met for the process,
// and here the service is started again between the steps.
#include "PasswordStore.h"

#include "SecretService.h"
#include "TaskFailure.h"

#include <gtest/gtest.h>

using Platform::PasswordStore;
using Platform::PasswordStoreError;
using TestSupport::failureOf;
using TestSupport::whatOf;

// The login keyring left locked, as after a login that did not unlock it, and no unlock prompt
// to be had (the sandbox bus cannot start one): the client library calls the password "not
// found", yet it is there. Neither a read nor a removal may take it for absent.
TEST(LockedKeyringTest, aPasswordInALockedKeyringIsUnreadableNotAbsent)
{
    TestSupport::SecretService secrets;
    const PasswordStore store;
    ASSERT_EQ(failureOf(store.writePassword(QStringLiteral("in the keyring"))), nullptr);
    secrets.restart(false);
    for (const std::exception_ptr &thrown : {failureOf(store.readPassword()), failureOf(store.removePassword())}) {
        ASSERT_NE(thrown, nullptr);
        EXPECT_THROW(std::rethrow_exception(thrown), PasswordStoreError);
        EXPECT_NE(whatOf(thrown).find("locked"), std::string::npos) << whatOf(thrown);
    }
    EXPECT_NE(failureOf(store.writePassword(QStringLiteral("another"))), nullptr);

    secrets.restart(true);
    EXPECT_EQ(secrets.itemCount(), 1) << "the password is still there";
}
