#include "ColorScheme.h"

#include "SystemActionError.h"

#include <gio/gio.h>

namespace Platform {

namespace {

constexpr const char *schemaId = "org.gnome.desktop.interface";
constexpr const char *key = "color-scheme";
constexpr const char *dark = "prefer-dark";

} // namespace

void ColorScheme::SettingsRelease::operator()(GSettings *settings) const
{
    g_object_unref(settings);
}

ColorScheme::Settings ColorScheme::settings()
{
    // g_settings_new() aborts the program on a missing schema, so look it up first.
    GSettingsSchemaSource *source = g_settings_schema_source_get_default();
    GSettingsSchema *schema = source != nullptr ? g_settings_schema_source_lookup(source, schemaId, TRUE) : nullptr;
    if (schema == nullptr) {
        throw SystemActionError("The GSettings schema org.gnome.desktop.interface is not installed");
    }
    // Older desktops have the schema without this key.
    const bool hasKey = g_settings_schema_has_key(schema, key);
    if (!hasKey) {
        g_settings_schema_unref(schema);
        throw SystemActionError("The GSettings schema org.gnome.desktop.interface has no color-scheme key");
    }
    Settings settings(g_settings_new_full(schema, nullptr, nullptr));
    g_settings_schema_unref(schema);
    return settings;
}

bool ColorScheme::isDark(GSettings *settings)
{
    gchar *value = g_settings_get_string(settings, key);
    const bool result = g_strcmp0(value, dark) == 0;
    g_free(value);
    return result;
}

bool ColorScheme::isDark()
{
    return isDark(settings().get());
}

void ColorScheme::toggle()
{
    const Settings current = settings();
    if (!g_settings_set_string(current.get(), key, isDark(current.get()) ? "default" : dark)) {
        throw SystemActionError("The color-scheme setting cannot be changed");
    }
}

} // namespace Platform
