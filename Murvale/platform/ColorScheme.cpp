/*
 * Reads, toggles and follows the desktop's color-scheme setting through GIO. Each call builds its
 * settings object only after checking the schema and the key, throwing SystemActionError where
 * GSettings would abort. isDark() and toggle() build a fresh object per call, while a watch keeps
 * one for its whole life with a change handler connected.
 */
#include "ColorScheme.h"

#include "SystemActionError.h"

#include <gio/gio.h>

namespace Platform {

namespace {

constexpr const char *schemaId = "org.gnome.desktop.interface";
constexpr const char *key = "color-scheme";
constexpr const char *dark = "prefer-dark";

// Lets unique_ptr drop the GSettings reference with g_object_unref when its owner goes.
struct SettingsRelease {
    void operator()(GSettings *settings) const { g_object_unref(settings); }
};
using Settings = std::unique_ptr<GSettings, SettingsRelease>;

bool isDarkIn(GSettings *settings)
{
    gchar *value = g_settings_get_string(settings, key);
    // g_strcmp0 accepts a null value, which then counts as not dark.
    const bool result = g_strcmp0(value, dark) == 0;
    g_free(value);
    return result;
}

// The settings object that holds the key.
Settings settings()
{
    // g_settings_new() aborts the program on a missing schema, so look it up first.
    GSettingsSchemaSource *source = g_settings_schema_source_get_default();
    // TRUE makes the lookup search the parent sources as well as the default one.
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
    // The new settings object takes its own reference to the schema, so ours is released right
    // after.
    Settings settings(g_settings_new_full(schema, nullptr, nullptr));
    g_settings_schema_unref(schema);
    return settings;
}

class SettingsWatch : public ColorScheme::Watch
{
public:
    explicit SettingsWatch(std::function<void(bool)> changed)
        : m_settings(settings())
        , m_changed(std::move(changed))
    {
        g_signal_connect(m_settings.get(), "changed::color-scheme", G_CALLBACK(settingChanged), this);
        // GSettings reports changes only of keys read after the handler was connected.
        isDark();
    }
    // Runs before m_settings is released, so no change signal can reach a destroyed watch.
    ~SettingsWatch() override { g_signal_handlers_disconnect_by_data(m_settings.get(), this); }

    bool isDark() const override { return isDarkIn(m_settings.get()); }

private:
    // Called by GLib with the watch as user data; it reads the key again instead of using the
    // signal's key argument.
    static void settingChanged(GSettings *settings, const char *, void *watch) { static_cast<SettingsWatch *>(watch)->m_changed(isDarkIn(settings)); }

    Settings m_settings;
    std::function<void(bool)> m_changed;
};

} // namespace

bool ColorScheme::isDark()
{
    return isDarkIn(settings().get());
}

std::unique_ptr<ColorScheme::Watch> ColorScheme::watch(std::function<void(bool dark)> changed)
{
    return std::make_unique<SettingsWatch>(std::move(changed));
}

void ColorScheme::toggle()
{
    const Settings current = settings();
    // g_settings_set_string returns false when the key is not writable.
    if (!g_settings_set_string(current.get(), key, isDarkIn(current.get()) ? "default" : dark)) {
        throw SystemActionError("The color-scheme setting cannot be changed");
    }
}

} // namespace Platform
