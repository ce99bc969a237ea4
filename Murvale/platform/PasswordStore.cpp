#include "PasswordStore.h"

#include "ApplicationId.h"

#include <QCoro/QCoroSignal>

#include <qt6keychain/keychain.h>

#include <memory>

namespace Platform {

namespace {

const QString passwordKey = QStringLiteral("mqttConfig.password");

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

} // namespace

PasswordStore::PasswordStore()
    : m_service(applicationId())
{
}

QCoro::Task<QString> PasswordStore::readPassword() const
{
    auto job = std::make_unique<QKeychain::ReadPasswordJob>(m_service);
    co_await run(*job);
    if (job->error() == QKeychain::EntryNotFound) {
        co_return QString();
    }
    if (job->error() != QKeychain::NoError) {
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

} // namespace Platform
