#include "PasswordStore.h"

#include "ApplicationId.h"
#include "Logging.h"

#include <QCoro/QCoroDBusPendingCall>
#include <QCoro/QCoroSignal>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusPendingReply>

#include <qt6keychain/keychain.h>

#include <chrono>
#include <memory>

namespace Platform {

namespace {

const QString passwordKey = QStringLiteral("mqttConfig.password");

// The services QtKeychain may keep passwords in on this desktop.
const QStringList passwordServices{QStringLiteral("org.freedesktop.secrets"), QStringLiteral("org.kde.kwalletd5"), QStringLiteral("org.kde.kwalletd6")};

// Runs the job to its end. The job belongs to the caller's frame, so nothing here depends on
// the store that started it.
QCoro::Task<> run(QKeychain::Job &job)
{
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(passwordKey);
    job.start();
    co_await qCoro(&job, &QKeychain::Job::finished);
}

// Whether a password service runs on the session bus or could be started there. A failed job
// means "unreadable" only where one exists; elsewhere nothing can have been stored.
QCoro::Task<bool> passwordServiceExists()
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        co_return false;
    }
    for (const QString &method : {QStringLiteral("ListNames"), QStringLiteral("ListActivatableNames")}) {
        const QDBusPendingReply<QStringList> names = co_await bus.interface()->asyncCall(method);
        // A bus that cannot tell is taken to have one: better to say "unreadable" than to guess.
        if (names.isError()) {
            co_return true;
        }
        for (const QString &service : passwordServices) {
            if (names.value().contains(service)) {
                co_return true;
            }
        }
    }
    co_return false;
}

// How long a password service may take to answer at all. One that does not (hung, or stopped)
// would hold a read up for its client library's two D-Bus timeouts, about 50 s. An unlock
// prompt is another matter: the user may rightly take longer over it, so the read itself has
// no bound.
constexpr std::chrono::seconds answerBound{10};

// Whether each password service on the bus answers a ping within the bound; nothing is started.
QCoro::Task<bool> passwordServicesAnswer()
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        co_return true;
    }
    const QDBusPendingReply<QStringList> names = co_await bus.interface()->asyncCall(QStringLiteral("ListNames"));
    for (const QString &service : passwordServices) {
        if (names.isError() || !names.value().contains(service)) {
            continue;
        }
        const QDBusMessage ping = QDBusMessage::createMethodCall(service, QStringLiteral("/"), QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
        const QDBusPendingReply<> reply = co_await bus.asyncCall(ping, int(std::chrono::milliseconds(answerBound).count()));
        if (reply.isError() && (reply.error().type() == QDBusError::NoReply || reply.error().type() == QDBusError::Timeout)) {
            co_return false;
        }
    }
    co_return true;
}

void logNoService(const QString &failure)
{
    Logging::systemLogger("PasswordStore")->info("No Secret Service on this desktop, so no password is stored: {}", failure);
}

} // namespace

PasswordStore::PasswordStore()
    : m_service(applicationId())
{
}

QCoro::Task<QString> PasswordStore::readPassword() const
{
    if (!co_await passwordServicesAnswer()) {
        throw PasswordStoreError(QStringLiteral("The keyring did not answer within %1 s").arg(answerBound.count()).toStdString());
    }
    auto job = std::make_unique<QKeychain::ReadPasswordJob>(m_service);
    co_await run(*job);
    if (job->error() == QKeychain::EntryNotFound) {
        co_return QString();
    }
    if (job->error() != QKeychain::NoError) {
        if (!co_await passwordServiceExists()) {
            logNoService(job->errorString());
            co_return QString();
        }
        throw PasswordStoreError(job->errorString().toStdString());
    }
    co_return job->textData();
}

QCoro::Task<> PasswordStore::writePassword(QString password) const
{
    auto job = std::make_unique<QKeychain::WritePasswordJob>(m_service);
    job->setTextData(password);
    co_await run(*job);
    if (job->error() != QKeychain::NoError) {
        throw PasswordStoreError(job->errorString().toStdString());
    }
}

QCoro::Task<> PasswordStore::removePassword() const
{
    auto job = std::make_unique<QKeychain::DeletePasswordJob>(m_service);
    co_await run(*job);
    if (job->error() == QKeychain::NoError || job->error() == QKeychain::EntryNotFound) {
        co_return;
    }
    if (!co_await passwordServiceExists()) {
        logNoService(job->errorString());
        co_return;
    }
    throw PasswordStoreError(job->errorString().toStdString());
}

} // namespace Platform
