/*
 * Reports whether the desktop is light or dark, from the desktop portal on the session bus when it
 * answers and from ColorScheme::watch otherwise. start subscribes to the portal's SettingChanged,
 * then reads the setting asynchronously with ReadOne. On older portals it retries once with Read,
 * and any other failure switches to the ColorScheme watch. Every value passes through deliver,
 * which emits appearanceChanged only when the appearance differs from the last one, so the first
 * value always goes out and repeats never do.
 */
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

// 0 is "no preference", 1 "prefer dark", 2 "prefer light". Read gives the value wrapped in one
// more variant than ReadOne and SettingChanged do.
Appearance fromPortal(QVariant value)
{
    // Unwraps as many QDBusVariant layers as there are, so one function serves Read, ReadOne and
    // SettingChanged; 0, 2 or an unreadable value gives light.
    while (value.metaType() == QMetaType::fromType<QDBusVariant>()) {
        value = value.value<QDBusVariant>().variant();
    }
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
    readPortal(QStringLiteral("ReadOne"));
}

void AppearanceObserver::readPortal(const QString &method)
{
    QDBusMessage read = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface, method);
    read << appearanceNamespace << colorSchemeKey;
    // The watcher is a child of the observer, so it goes away with it, and deleteLater frees it
    // once its reply has been handled.
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(read), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, method](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *call;
        if (reply.isValid()) {
            deliver(fromPortal(reply.value().variant()));
        } else if (reply.error().type() == QDBusError::UnknownMethod && method == QStringLiteral("ReadOne")) {
            // Portals before version 2 of the Settings interface (Debian 12's) only have Read.
            readPortal(QStringLiteral("Read"));
        } else {
            // Any other error, or Read itself failing, ends the use of the portal.
            followColorScheme(reply.error().message());
        }
    });
}

void AppearanceObserver::settingChanged(const QDBusMessage &message)
{
    const QList<QVariant> arguments = message.arguments();
    // Only the color-scheme key of the appearance namespace matters; the portal sends this signal
    // for every setting it holds.
    if (arguments.size() == 3 && arguments[0].toString() == appearanceNamespace && arguments[1].toString() == colorSchemeKey) {
        deliver(fromPortal(arguments[2]));
    }
}

void AppearanceObserver::followColorScheme(const QString &noPortal)
{
    // Unsubscribing keeps portal signals from competing with the fallback watch.
    QDBusConnection::sessionBus().disconnect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                                             SLOT(settingChanged(QDBusMessage)));
    try {
        m_colorScheme = ColorScheme::watch([this](bool dark) { deliver(dark ? Appearance::dark : Appearance::light); });
    } catch (const SystemActionError &error) {
        // A guessed appearance would show as the truth; none shows as unknown.
        Q_EMIT unobservable(QStringLiteral("no desktop portal (%1) and %2").arg(noPortal, QString::fromUtf8(error.what())));
        return;
    }
    // The watch reports later changes through its callback; this delivers the value as it stands
    // when the watch starts.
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
