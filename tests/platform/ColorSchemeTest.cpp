/*
 * Checks Platform::ColorScheme against the GNOME interface color-scheme key. Of the values tried,
 * only prefer-dark counts as dark. Toggle writes prefer-dark from a light value and default from
 * prefer-dark. The fixture reads and writes that key directly through GSettings.
 */
#include "ColorScheme.h"

#include <gio/gio.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// The tests run on GLib's memory backend, so this never reaches the user's settings.
class ColorSchemeSetting : public ::testing::Test
{
protected:
    void SetUp() override { m_settings.reset(g_settings_new("org.gnome.desktop.interface")); }

    void set(const char *value) { g_settings_set_string(m_settings.get(), "color-scheme", value); }
    std::string get()
    {
        // g_settings_get_string hands over its own copy, which is freed once copied into the
        // std::string.
        gchar *value = g_settings_get_string(m_settings.get(), "color-scheme");
        std::string result(value);
        g_free(value);
        return result;
    }

    // The deleter releases the GSettings object when the fixture ends.
    std::unique_ptr<GSettings, decltype(&g_object_unref)> m_settings{nullptr, &g_object_unref};
};

} // namespace

TEST_F(ColorSchemeSetting, toggleSwitchesBetweenDarkAndDefault)
{
    set("default");
    EXPECT_FALSE(Platform::ColorScheme::isDark());

    Platform::ColorScheme::toggle();
    EXPECT_EQ(get(), "prefer-dark");
    EXPECT_TRUE(Platform::ColorScheme::isDark());

    Platform::ColorScheme::toggle();
    EXPECT_EQ(get(), "default");
    EXPECT_FALSE(Platform::ColorScheme::isDark());
}

TEST_F(ColorSchemeSetting, aLightPreferenceCountsAsLightAndTogglesToDark)
{
    set("prefer-light");
    EXPECT_FALSE(Platform::ColorScheme::isDark());
    Platform::ColorScheme::toggle();
    EXPECT_EQ(get(), "prefer-dark");
}
