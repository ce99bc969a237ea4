/*
 * Runs gnome-keyring-daemon in the foreground with only its secrets component, for as long as a
 * SecretService lives. start() launches it with a private XDG_RUNTIME_DIR and passes the keyring
 * password on standard input when it should unlock. It then waits until the daemon owns
 * org.freedesktop.secrets on the session bus. end() waits until that name is gone again, so
 * restart() does not start a second daemon while the first still holds the name. stop() and
 * resume() send SIGSTOP and SIGCONT, and itemCount() queries the running service over D-Bus.
 */
#include "SecretService.h"

#include "DBusSandbox.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>

#include <csignal>

#include <stdexcept>

namespace TestSupport {

SecretService::SecretService()
{
    if (!m_runtimeDir.isValid()) {
        throw std::runtime_error("no temporary runtime directory for gnome-keyring");
    }
    start(true);
}

SecretService::~SecretService()
{
    end();
}

void SecretService::restart(bool unlocked)
{
    end();
    start(unlocked);
}

void SecretService::start(bool unlocked)
{
    // Its control socket goes to a runtime directory of its own, never the user's.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtimeDir.path());
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.setStandardOutputFile(QProcess::nullDevice());
    QStringList arguments{QStringLiteral("--foreground"), QStringLiteral("--components=secrets")};
    if (unlocked) {
        arguments << QStringLiteral("--unlock");
    }
    m_process.start(QStringLiteral("gnome-keyring-daemon"), arguments);
    if (!m_process.waitForStarted()) {
        throw std::runtime_error("gnome-keyring-daemon did not start");
    }
    if (unlocked) {
        // The password that creates and unlocks the login keyring.
        m_process.write("test-keyring-password");
    }
    // Closing standard input marks the end of the password that --unlock reads.
    m_process.closeWriteChannel();
    const QDBusConnection bus = QDBusConnection::sessionBus();
    // Both the process state and the bus name must hold, so a daemon that has already exited does
    // not pass the wait.
    if (!waitUntil([&] { return m_process.state() == QProcess::Running && bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")).value(); })) {
        throw std::runtime_error("gnome-keyring-daemon did not take org.freedesktop.secrets");
    }
}

void SecretService::end()
{
    // A stopped process does not act on SIGTERM, so it is continued first. Otherwise an end()
    // after stop() would wait the full 10 s and then kill.
    resume();
    m_process.terminate();
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished();
    }
    const QDBusConnection bus = QDBusConnection::sessionBus();
    // The outcome is not checked: end() waits for the name to leave but never throws.
    waitUntil([&] { return !bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")).value(); });
}

} // namespace TestSupport

namespace TestSupport {

void SecretService::stop()
{
    ::kill(pid_t(m_process.processId()), SIGSTOP);
}

void SecretService::resume()
{
    ::kill(pid_t(m_process.processId()), SIGCONT);
}

int SecretService::itemCount() const
{
    // Registers the string-to-string map type so the empty attribute map below can be marshalled.
    qDBusRegisterMetaType<QMap<QString, QString>>();
    // No attributes match every item.
    QDBusMessage search = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
                                                         QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("SearchItems"));
    search << QVariant::fromValue(QMap<QString, QString>());
    const QDBusMessage reply = QDBusConnection::sessionBus().call(search);
    // SearchItems answers with two lists of object paths, unlocked items and locked items, and
    // their sizes are summed below.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2) {
        throw std::runtime_error("SearchItems failed: " + reply.errorMessage().toStdString());
    }
    int count = 0;
    for (const QVariant &paths : reply.arguments()) {
        count += int(qdbus_cast<QList<QDBusObjectPath>>(paths).size());
    }
    return count;
}

} // namespace TestSupport
