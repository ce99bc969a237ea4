#pragma once

#include <QString>

#include "Coroutines.h"

#include <stdexcept>

namespace Platform {

// The Secret Service said no: none is running, the keyring is locked and the user declined, or
// it failed. Carries QtKeychain's text.
class PasswordStoreError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The broker password in the desktop's Secret Service, filed under the application id. There
// is no fallback to a file: without a Secret Service both operations throw.
class PasswordStore
{
public:
    PasswordStore();

    // Empty when nothing is stored.
    QCoro::Task<QString> readPassword() const;
    QCoro::Task<> writePassword(QString password) const;

private:
    QString m_service;
};

} // namespace Platform
