#include "AppearanceObserver.h"

#include "SystemActionError.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace Platform {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceNamespace = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");

// 0 is "no preference", 1 "prefer dark", 2 "prefer light".
Appearance fromPortal(const QVariant &value)
{
    return value.toUInt() == 1 ? Appearance::dark : Appearance::light;
}

} // namespace

AppearanceObserver::AppearanceObserver(QObject *parent)
    : QObject(parent)
{
}

AppearanceObserver::~AppearanceObserver() = default;

void AppearanceObserver::start()
{
    if (m_started) {
        return;
    }
    m_started = true;
    // Listening before the read, so no change after it is missed.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        followColorScheme(QStringLiteral("no session bus"));
        return;
    }
    bus.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                SLOT(settingChanged(QDBusMessage)));
    QDBusMessage readOne = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface, QStringLiteral("ReadOne"));
    readOne << appearanceNamespace << colorSchemeKey;
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(readOne), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *call;
        if (reply.isValid()) {
            deliver(fromPortal(reply.value().variant()));
        } else {
            followColorScheme(reply.error().message());
        }
    });
}

void AppearanceObserver::settingChanged(const QDBusMessage &message)
{
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() == 3 && arguments[0].toString() == appearanceNamespace && arguments[1].toString() == colorSchemeKey) {
        deliver(fromPortal(arguments[2].value<QDBusVariant>().variant()));
    }
}

void AppearanceObserver::followColorScheme(const QString &noPortal)
{
    QDBusConnection::sessionBus().disconnect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                                             SLOT(settingChanged(QDBusMessage)));
    try {
        m_colorScheme = ColorScheme::watch([this](bool dark) { deliver(dark ? Appearance::dark : Appearance::light); });
    } catch (const SystemActionError &error) {
        // A guessed appearance would show as the truth; none shows as unknown.
        Q_EMIT unobservable(QStringLiteral("no desktop portal (%1) and %2").arg(noPortal, QString::fromUtf8(error.what())));
        return;
    }
    deliver(m_colorScheme->isDark() ? Appearance::dark : Appearance::light);
}

void AppearanceObserver::deliver(Appearance appearance)
{
    if (m_appearance == appearance) {
        return;
    }
    m_appearance = appearance;
    Q_EMIT appearanceChanged(appearance);
}

} // namespace Platform
