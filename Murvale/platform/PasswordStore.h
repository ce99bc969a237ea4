#pragma once

#include <QString>

#include "Coroutines.h"

#include <stdexcept>

namespace Platform {

// The Secret Service said no: the keyring is locked and the user declined, it did not answer,
// or it failed. Carries QtKeychain's text.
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
    // service does not answer at all within 10 s; an unlock prompt may take the user longer.
    QCoro::Task<QString> readPassword() const;
    // Throws also without a Secret Service: the password cannot be kept.
    QCoro::Task<> writePassword(QString password) const;
    // Removes the stored password; nothing stored, or no Secret Service at all, is no failure.
    QCoro::Task<> removePassword() const;

private:
    QString m_service;
};

} // namespace Platform
