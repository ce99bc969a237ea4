/*
 * Tests AppearanceObserver against a mock desktop portal and GNOME's color-scheme setting. While a
 * portal answers, its color-scheme decides and the GNOME setting is ignored; without a portal, the
 * GNOME setting is followed. A QSignalSpy records each appearanceChanged. The tests wait for
 * delivery counts, or wait in vain for a short time to show that nothing more came.
 */
#include "AppearanceObserver.h"

#include "DesktopMocks.h"

#include <QSignalSpy>

#include <gio/gio.h>

#include <gtest/gtest.h>

using Platform::Appearance;
using Platform::AppearanceObserver;
using TestSupport::DBusMock;
using TestSupport::emitPortalSettingChanged;
using TestSupport::PortalSettingsVersion;
using TestSupport::startPortal;
using TestSupport::waitUntil;

namespace {

// Turns the spy's recorded arguments into the sequence of delivered appearances.
QList<Appearance> delivered(const QSignalSpy &spy)
{
    QList<Appearance> appearances;
    for (const QList<QVariant> &arguments : spy) {
        appearances += arguments.at(0).value<Appearance>();
    }
    return appearances;
}

// Writes the GNOME interface color-scheme key through GSettings, the same key that
// Platform::ColorScheme reads and toggles.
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
    // The first delivery comes from start() reading the current value, not from a change.
    ASSERT_TRUE(waitUntil([&] { return !changes.isEmpty(); }));
    EXPECT_EQ(delivered(changes), QList<Appearance>{Appearance::dark});
    // The observer asked the portal for the color-scheme key with ReadOne.
    EXPECT_TRUE(portal->log().contains(QStringLiteral("ReadOne \"org.freedesktop.appearance\" \"color-scheme\"")));

    // Other settings, and a repeat of the current value, change nothing.
    emitPortalSettingChanged(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("color-scheme"), 0);
    emitPortalSettingChanged(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("accent-color"), 0);
    emitPortalSettingChanged(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 1);
    emitPortalSettingChanged(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 0);
    // Only the change to 0 counts, and it gives light as the second delivery.
    ASSERT_TRUE(waitUntil([&] { return changes.size() >= 2; }));
    emitPortalSettingChanged(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 2);
    emitPortalSettingChanged(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 1);
    // A longer limit for the third delivery, which must be dark.
    ASSERT_TRUE(waitUntil([&] { return changes.size() >= 3; }, 3000));
    EXPECT_EQ(delivered(changes), (QList<Appearance>{Appearance::dark, Appearance::light, Appearance::dark}));

    // Nor does the GNOME setting while a portal answers.
    setColorScheme("default");
    // The wait must run out with no fourth delivery.
    EXPECT_FALSE(waitUntil([&] { return changes.size() > 3; }, 500));
}

// Debian 12's portal: Settings version 1, Read only.
TEST(AppearanceObserver, readsAPortalThatHasNoReadOne)
{
    setColorScheme("default");
    const auto portal = startPortal(1, PortalSettingsVersion::one);
    AppearanceObserver observer;
    QSignalSpy changes(&observer, &AppearanceObserver::appearanceChanged);
    observer.start();
    ASSERT_TRUE(waitUntil([&] { return !changes.isEmpty(); }));
    EXPECT_EQ(delivered(changes), QList<Appearance>{Appearance::dark});
    // With a version one portal, the observer falls back to Read.
    EXPECT_TRUE(portal->log().contains(QStringLiteral("Read \"org.freedesktop.appearance\" \"color-scheme\"")));

    emitPortalSettingChanged(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 0);
    ASSERT_TRUE(waitUntil([&] { return changes.size() >= 2; }));
    EXPECT_EQ(delivered(changes), (QList<Appearance>{Appearance::dark, Appearance::light}));

    // The GNOME setting is not followed while a portal answers.
    setColorScheme("prefer-dark");
    EXPECT_FALSE(waitUntil([&] { return changes.size() > 2; }, 500));
}

TEST(AppearanceObserver, followsTheGnomeSettingWithoutAPortal)
{
    setColorScheme("prefer-dark");
    AppearanceObserver observer;
    QSignalSpy changes(&observer, &AppearanceObserver::appearanceChanged);
    observer.start();
    ASSERT_TRUE(waitUntil([&] { return !changes.isEmpty(); }));
    EXPECT_EQ(delivered(changes), QList<Appearance>{Appearance::dark});

    // Each toggle flips the GNOME key and must bring exactly one delivery.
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
    // Once the observer is destroyed, a toggle must reach nothing.
    EXPECT_FALSE(waitUntil([&] { return deliveries > 1; }, 500));
}
