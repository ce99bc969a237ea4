#include "PasswordStore.h"

#include "ApplicationId.h"
#include "Completion.h"
#include "Logging.h"

#include <QCoro/QCoroDBusPendingCall>
#include <QCoro/QCoroSignal>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingReply>
#include <QDeadlineTimer>

#include <qt6keychain/keychain.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>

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

// How long the password services may take to answer at all, together, a service that must
// first be started included. One that does not (hung, or stopped) would hold a read up for its
// client library's two D-Bus timeouts, about 50 s, and so would one that the bus cannot finish
// starting. An unlock prompt is another matter: the user may rightly take longer over it, so
// the read itself has no bound.
constexpr std::chrono::seconds answerBound{10};

const QString secretService = QStringLiteral("org.freedesktop.secrets");

// Never 0, which would mean the D-Bus default of 25 s.
int remainingMs(const QDeadlineTimer &deadline)
{
    return int(std::max<qint64>(deadline.remainingTime(), 1));
}

bool noAnswer(const QDBusMessage &reply)
{
    return reply.type() == QDBusMessage::ErrorMessage
        && (reply.errorName() == QDBusError::errorString(QDBusError::NoReply) || reply.errorName() == QDBusError::errorString(QDBusError::Timeout));
}

// Whether the password services answer a ping, all within the one bound: each that runs, and
// the Secret Service also when the bus would start it for the read. KDE's wallets run with
// their session and are left unstarted.
QCoro::Task<bool> passwordServicesAnswer()
{
    const QDeadlineTimer deadline(answerBound);
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        co_return true;
    }
    const auto names = [&](const QString &method) -> QCoro::Task<QStringList> {
        const QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                                 QStringLiteral("org.freedesktop.DBus"), method);
        const QDBusMessage reply = co_await bus.asyncCall(call, remainingMs(deadline));
        co_return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments().value(0).toStringList() : QStringList();
    };
    const QStringList runningNames = co_await names(QStringLiteral("ListNames"));
    const QStringList startableNames = co_await names(QStringLiteral("ListActivatableNames"));
    // All at once, so that the bound is shared rather than added up.
    QList<QDBusPendingCall> pings;
    for (const QString &service : passwordServices) {
        if (runningNames.contains(service) || (service == secretService && startableNames.contains(service))) {
            const QDBusMessage ping = QDBusMessage::createMethodCall(service, QStringLiteral("/"), QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
            pings << bus.asyncCall(ping, remainingMs(deadline));
        }
    }
    bool answered = true;
    for (const QDBusPendingCall &ping : std::as_const(pings)) {
        const QDBusMessage reply = co_await ping;
        answered = answered && !noAnswer(reply);
    }
    co_return answered;
}

PasswordStoreError noAnswerError()
{
    return PasswordStoreError(QStringLiteral("The keyring did not answer within %1 s").arg(answerBound.count()).toStdString());
}

PasswordStoreError lockedError()
{
    return PasswordStoreError("The keyring that holds the password is locked, and was not unlocked");
}

// Whether the Secret Service holds the password only in a locked keyring. The client library
// reads an item whose unlock was dismissed, or could not be asked for, as "not found". The
// attributes are those the library files the password under; a locked keyring matches them
// without showing them. A service that does not run holds nothing the library has read.
QCoro::Task<bool> lockedInSecretService(const QString &service)
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        co_return false;
    }
    qDBusRegisterMetaType<QMap<QString, QString>>();
    QDBusMessage search = QDBusMessage::createMethodCall(secretService, QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("org.freedesktop.Secret.Service"),
                                                         QStringLiteral("SearchItems"));
    search.setAutoStartService(false);
    search << QVariant::fromValue(QMap<QString, QString>{{QStringLiteral("user"), passwordKey}, {QStringLiteral("server"), service}});
    const QDBusMessage reply = co_await bus.asyncCall(search, int(std::chrono::milliseconds(answerBound).count()));
    if (reply.type() == QDBusMessage::ErrorMessage) {
        if (noAnswer(reply)) {
            throw noAnswerError();
        }
        if (reply.errorName() == QDBusError::errorString(QDBusError::ServiceUnknown) || reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner")) {
            co_return false;
        }
        throw PasswordStoreError(QStringLiteral("The keyring could not be searched: %1").arg(reply.errorMessage()).toStdString());
    }
    const QList<QVariant> lists = reply.arguments();
    if (lists.size() != 2) {
        throw PasswordStoreError("The keyring could not be searched: an answer of another form");
    }
    const auto found = [&](int list) { return !qdbus_cast<QList<QDBusObjectPath>>(lists.at(list)).isEmpty(); };
    co_return !found(0) && found(1);
}

// The keyring operations of the process take effect in the order they were asked for: the
// pings before them take their own time, and a removal asked for before a write must not land
// after it. Taken when an operation is asked for; its turn comes when the one asked for before
// it has ended.
class Turn
{
public:
    Turn()
        : m_mine(std::make_shared<Completion>(QCoreApplication::instance()))
        , m_previous(std::exchange(last(), m_mine))
    {
    }
    Turn(const Turn &) = delete;
    Turn &operator=(const Turn &) = delete;
    ~Turn() { m_mine->finish(); }

    QCoro::Task<> come()
    {
        if (m_previous) {
            co_await *m_previous;
        }
    }

private:
    static std::shared_ptr<Completion> &last()
    {
        static std::shared_ptr<Completion> operation;
        return operation;
    }

    const std::shared_ptr<Completion> m_mine;
    const std::shared_ptr<Completion> m_previous;
};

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
    Turn turn;
    const bool answering = co_await passwordServicesAnswer();
    co_await turn.come();
    if (!answering) {
        throw noAnswerError();
    }
    auto job = std::make_unique<QKeychain::ReadPasswordJob>(m_service);
    co_await run(*job);
    if (job->error() == QKeychain::EntryNotFound) {
        if (co_await lockedInSecretService(m_service)) {
            throw lockedError();
        }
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
    Turn turn;
    const bool answering = co_await passwordServicesAnswer();
    co_await turn.come();
    if (!answering) {
        throw noAnswerError();
    }
    auto job = std::make_unique<QKeychain::WritePasswordJob>(m_service);
    job->setTextData(password);
    co_await run(*job);
    if (job->error() != QKeychain::NoError) {
        throw PasswordStoreError(job->errorString().toStdString());
    }
}

QCoro::Task<> PasswordStore::removePassword() const
{
    Turn turn;
    const bool answering = co_await passwordServicesAnswer();
    co_await turn.come();
    if (!answering) {
        throw noAnswerError();
    }
    auto job = std::make_unique<QKeychain::DeletePasswordJob>(m_service);
    co_await run(*job);
    if (job->error() == QKeychain::NoError || job->error() == QKeychain::EntryNotFound) {
        // The client library reports a removal that a locked keyring refused as done.
        if (co_await lockedInSecretService(m_service)) {
            throw lockedError();
        }
        co_return;
    }
    if (!co_await passwordServiceExists()) {
        logNoService(job->errorString());
        co_return;
    }
    throw PasswordStoreError(job->errorString().toStdString());
}

} // namespace Platform
