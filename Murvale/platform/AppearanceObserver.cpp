#include "AppearanceObserver.h"

#include "SystemActionError.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include <gio/gio.h>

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

AppearanceObserver::~AppearanceObserver()
{
    if (m_colorScheme) {
        g_signal_handlers_disconnect_by_data(m_colorScheme.get(), this);
    }
}

void AppearanceObserver::start()
{
    if (m_started) {
        return;
    }
    m_started = true;
    // QtDBus matches the slot's parameters by type name, known only once registered.
    qRegisterMetaType<QDBusVariant>();
    // Listening before the read, so no change after it is missed.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        followColorScheme(QStringLiteral("no session bus"));
        return;
    }
    bus.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                SLOT(settingChanged(QString, QString, QDBusVariant)));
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

void AppearanceObserver::settingChanged(const QString &settingNamespace, const QString &key, const QDBusVariant &value)
{
    if (settingNamespace == appearanceNamespace && key == colorSchemeKey) {
        deliver(fromPortal(value.variant()));
    }
}

void AppearanceObserver::followColorScheme(const QString &noPortal)
{
    QDBusConnection::sessionBus().disconnect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                                             SLOT(settingChanged(QString, QString, QDBusVariant)));
    try {
        m_colorScheme = ColorScheme::settings();
    } catch (const SystemActionError &error) {
        // A guessed appearance would show as the truth; none shows as unknown.
        Q_EMIT unobservable(QStringLiteral("no desktop portal (%1) and %2").arg(noPortal, QString::fromUtf8(error.what())));
        return;
    }
    // GSettings reports changes only of keys read after the handler was connected.
    g_signal_connect(m_colorScheme.get(), "changed::color-scheme", G_CALLBACK(colorSchemeChanged), this);
    deliver(ColorScheme::isDark(m_colorScheme.get()) ? Appearance::dark : Appearance::light);
}

void AppearanceObserver::colorSchemeChanged(GSettings *settings, const char *, void *observer)
{
    static_cast<AppearanceObserver *>(observer)->deliver(ColorScheme::isDark(settings) ? Appearance::dark : Appearance::light);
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
