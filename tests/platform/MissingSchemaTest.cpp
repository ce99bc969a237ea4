/*
 * Points XDG_DATA_DIRS and GSETTINGS_SCHEMA_DIR at an empty temporary folder, so no GSettings
 * schema can be found. It then expects each ColorScheme call to throw SystemActionError. It also
 * expects AppearanceObserver to emit unobservable, naming the interface schema, and never to emit
 * appearanceChanged.
 */
#include "AppearanceObserver.h"
#include "ColorScheme.h"
#include "SystemActionError.h"

#include "DBusSandbox.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// A desktop without the GNOME schemas: GLib would abort the program on g_settings_new().
TEST(MissingSchema, isReportedAndNoAppearanceIsGuessed)
{
    const QTemporaryDir noSchemas;
    ASSERT_TRUE(noSchemas.isValid());
    // Both variables are set because GSettings searches GSETTINGS_SCHEMA_DIR as well as the
    // glib-2.0/schemas folders under XDG_DATA_DIRS.
    qputenv("XDG_DATA_DIRS", noSchemas.path().toUtf8());
    qputenv("GSETTINGS_SCHEMA_DIR", noSchemas.path().toUtf8());

    EXPECT_THROW(Platform::ColorScheme::isDark(), Platform::SystemActionError);
    EXPECT_THROW(Platform::ColorScheme::toggle(), Platform::SystemActionError);

    Platform::AppearanceObserver observer;
    QSignalSpy changes(&observer, &Platform::AppearanceObserver::appearanceChanged);
    QSignalSpy unobservable(&observer, &Platform::AppearanceObserver::unobservable);
    observer.start();
    // The report may come only after start returns, so the signal spy is polled rather than read
    // at once.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !unobservable.isEmpty(); }));
    EXPECT_TRUE(unobservable.at(0).at(0).toString().contains(QStringLiteral("org.gnome.desktop.interface"))) << unobservable.at(0).at(0).toString().toStdString();
    EXPECT_TRUE(changes.isEmpty());
}
