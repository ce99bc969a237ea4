#include "AppearanceObserver.h"

#include "DBusSandbox.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QSignalSpy>

#include <gio/gio.h>

#include <gtest/gtest.h>

using Platform::Appearance;
using Platform::AppearanceObserver;
using TestSupport::DBusMock;
using TestSupport::waitUntil;

namespace {

const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");

QDBusMessage callMock(const QString &method, const QVariantList &arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"), portalPath,
                                                       QStringLiteral("org.freedesktop.DBus.Mock"), method);
    call.setArguments(arguments);
    return QDBusConnection::sessionBus().call(call);
}

QList<Appearance> delivered(const QSignalSpy &spy)
{
    QList<Appearance> appearances;
    for (const QList<QVariant> &arguments : spy) {
        appearances += arguments.at(0).value<Appearance>();
    }
    return appearances;
}

// A portal whose Settings interface answers color-scheme with `scheme`.
std::unique_ptr<DBusMock> startPortal(uint scheme)
{
    auto portal = DBusMock::plain(QStringLiteral("org.freedesktop.portal.Desktop"), portalPath, settingsInterface, DBusMock::Bus::session);
    const QDBusMessage added = callMock(QStringLiteral("AddMethod"),
                                        {QString(), QStringLiteral("ReadOne"), QStringLiteral("ss"), QStringLiteral("v"),
                                         QStringLiteral("ret = dbus.UInt32(%1)").arg(scheme)});
    EXPECT_EQ(added.type(), QDBusMessage::ReplyMessage) << added.errorMessage().toStdString();
    return portal;
}

void emitSettingChanged(const QString &settingNamespace, const QString &key, uint value)
{
    const QDBusMessage emitted = callMock(QStringLiteral("EmitSignal"),
                                          {settingsInterface, QStringLiteral("SettingChanged"), QStringLiteral("ssv"),
                                           QVariantList{settingNamespace, key, value}});
    ASSERT_EQ(emitted.type(), QDBusMessage::ReplyMessage) << emitted.errorMessage().toStdString();
}

void setColorScheme(const char *value)
{
    GSettings *settings = g_settings_new("org.gnome.desktop.interface");
    g_settings_set_string(settings, "color-scheme", value);
    g_object_unref(settings);
}

} // namespace

TEST(AppearanceObserver, followsThePortalsColorScheme)
{
    // The GNOME setting says otherwise: the portal holds.
    setColorScheme("default");
    const auto portal = startPortal(1);
    AppearanceObserver observer;
    QSignalSpy changes(&observer, &AppearanceObserver::appearanceChanged);
    observer.start();
    ASSERT_TRUE(waitUntil([&] { return !changes.isEmpty(); }));
    EXPECT_EQ(delivered(changes), QList<Appearance>{Appearance::dark});
    EXPECT_TRUE(portal->log().contains(QStringLiteral("ReadOne \"org.freedesktop.appearance\" \"color-scheme\"")));

    // Other settings, and a repeat of the current value, change nothing.
    emitSettingChanged(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("color-scheme"), 0);
    emitSettingChanged(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("accent-color"), 0);
    emitSettingChanged(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 1);
    emitSettingChanged(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 0);
    ASSERT_TRUE(waitUntil([&] { return changes.size() >= 2; }));
    emitSettingChanged(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 2);
    emitSettingChanged(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 1);
    ASSERT_TRUE(waitUntil([&] { return changes.size() >= 3; }, 3000));
    EXPECT_EQ(delivered(changes), (QList<Appearance>{Appearance::dark, Appearance::light, Appearance::dark}));

    // Nor does the GNOME setting while a portal answers.
    setColorScheme("default");
    EXPECT_FALSE(waitUntil([&] { return changes.size() > 3; }, 500));
}

TEST(AppearanceObserver, followsTheGnomeSettingWithoutAPortal)
{
    setColorScheme("prefer-dark");
    AppearanceObserver observer;
    QSignalSpy changes(&observer, &AppearanceObserver::appearanceChanged);
    observer.start();
    ASSERT_TRUE(waitUntil([&] { return !changes.isEmpty(); }));
    EXPECT_EQ(delivered(changes), QList<Appearance>{Appearance::dark});

    Platform::ColorScheme::toggle();
    ASSERT_TRUE(waitUntil([&] { return changes.size() >= 2; }));
    Platform::ColorScheme::toggle();
    ASSERT_TRUE(waitUntil([&] { return changes.size() >= 3; }));
    EXPECT_EQ(delivered(changes), (QList<Appearance>{Appearance::dark, Appearance::light, Appearance::dark}));
}

TEST(AppearanceObserver, stopsWhenDestroyed)
{
    setColorScheme("default");
    int deliveries = 0;
    {
        AppearanceObserver observer;
        QObject::connect(&observer, &AppearanceObserver::appearanceChanged, [&] { ++deliveries; });
        observer.start();
        ASSERT_TRUE(waitUntil([&] { return deliveries == 1; }));
    }
    Platform::ColorScheme::toggle();
    EXPECT_FALSE(waitUntil([&] { return deliveries > 1; }, 500));
}
