/*
 * Keeps Murvale to one running copy per session, using the org.freedesktop.Application interface
 * on the session bus. registerOrActivate exports this object at a path derived from the
 * application id and then claims the id as a bus name. The first copy keeps both, while a later
 * copy calls Activate on the first and reports which case it met. Incoming Activate and Open calls
 * both end in the activated signal.
 */
#include "ApplicationService.h"

#include "ApplicationId.h"
#include "Logging.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDBusMessage>

namespace Platform {

namespace {

const QString interfaceName = QStringLiteral("org.freedesktop.Application");

std::shared_ptr<spdlog::logger> logger()
{
    return Logging::systemLogger("ApplicationService");
}

} // namespace

ApplicationService::ApplicationService(QObject *parent)
    : QObject(parent)
{
}

ApplicationService::~ApplicationService()
{
    // Only the copy that owns the name still has anything registered; a copy that lost the race
    // has already unregistered its object.
    if (m_registered) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.unregisterService(applicationId());
        bus.unregisterObject(objectPath());
    }
}

QString ApplicationService::objectPath()
{
    // Bus object paths allow only letters, digits and underscores between slashes: an id "a.b-c"
    // becomes "/a/b_c".
    QString path = u'/' + applicationId();
    path.replace(u'.', u'/');
    path.replace(u'-', u'_');
    return path;
}

ApplicationService::Registration ApplicationService::registerOrActivate()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        logger()->error("No session bus: cannot make sure that Murvale runs only once: {}", bus.lastError().message());
        return Registration::unavailable;
    }
    // The object is there before the name, so a second start that sees the name finds it.
    if (!bus.registerObject(objectPath(), this, QDBusConnection::ExportScriptableSlots)) {
        logger()->error("Cannot serve {} on the session bus", objectPath());
        return Registration::unavailable;
    }
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        bus.interface()->registerService(applicationId(), QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
        m_registered = true;
        return Registration::primary;
    }
    // The object was exported only so that it could be found under the name, and the name belongs
    // to the other copy.
    bus.unregisterObject(objectPath());

    QDBusMessage call = QDBusMessage::createMethodCall(applicationId(), objectPath(), interfaceName, QStringLiteral("Activate"));
    call.setArguments({QVariantMap()});
    // A blocking call: it returns once the first copy answers or the bus gives up.
    const QDBusMessage answer = bus.call(call);
    if (answer.type() == QDBusMessage::ErrorMessage) {
        logger()->error("Murvale runs already but did not answer: {}", answer.errorMessage());
        return Registration::otherNotAnswering;
    }
    return Registration::activatedOther;
}

void ApplicationService::Activate(const QVariantMap &)
{
    Q_EMIT activated();
}

void ApplicationService::Open(const QStringList &, const QVariantMap &platformData)
{
    Activate(platformData);
}

void ApplicationService::ActivateAction(const QString &actionName, const QVariantList &, const QVariantMap &)
{
    // sendErrorReply needs a bus message to answer, so a direct call does nothing.
    if (calledFromDBus()) {
        sendErrorReply(QDBusError::NotSupported, QStringLiteral("Murvale has no action \"%1\"").arg(actionName));
    }
}

} // namespace Platform
