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

    // Starts the service again, as at login: unlocked with the login password, or without it,
    // which leaves the login keyring locked. No unlock prompt can be shown on the sandbox bus.
    void restart(bool unlocked);

    // SIGSTOP: the service keeps its name on the bus and answers nothing until resume().
    void stop();
    void resume();
    // How many items the service holds, in every keyring, locked or not.
    int itemCount() const;

private:
    void start(bool unlocked);
    void end();

    QTemporaryDir m_runtimeDir;
    QProcess m_process;
};

} // namespace TestSupport
