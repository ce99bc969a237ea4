#pragma once

#include <QString>

#include "Coroutines.h"

#include <stdexcept>

namespace Platform {

// The Secret Service said no: the keyring is locked (the user declined to unlock it, or could
// not be asked), it did not answer, or it failed. Carries QtKeychain's text, or ours.
class PasswordStoreError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The broker password in the desktop's Secret Service, filed under the application id. There
// is no fallback to a file.
class PasswordStore
{
public:
    PasswordStore();

    // Empty when nothing is stored, and on a desktop without any Secret Service (none running and
    // none that the session bus could start), which cannot have stored one. Throws when the
    // password is stored in a keyring that stays locked, and when the services do not answer
    // at all within 10 s, the start of one that must be started included; an unlock prompt may
    // take the user longer.
    QCoro::Task<QString> readPassword() const;
    // Throws also without a Secret Service: the password cannot be kept. Waits no longer than
    // a read for services that do not answer.
    QCoro::Task<> writePassword(QString password) const;
    // Removes the stored password; nothing stored, or no Secret Service at all, is no failure.
    // Waits no longer than a read for services that do not answer.
    QCoro::Task<> removePassword() const;

private:
    QString m_service;
};

} // namespace Platform
