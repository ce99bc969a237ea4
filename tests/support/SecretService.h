#pragma once

#include <QProcess>
#include <QTemporaryDir>

namespace TestSupport {

// gnome-keyring's Secret Service on the sandbox session bus, its login keyring created and
// unlocked, kept in the test's temporary home. Ends with the object.
class SecretService
{
public:
    SecretService();
    ~SecretService();

private:
    QTemporaryDir m_runtimeDir;
    QProcess m_process;
};

} // namespace TestSupport
