#pragma once

#include <memory>

typedef struct _GSettings GSettings;

namespace Platform {

// The desktop's light or dark theme: the GSettings key "color-scheme" of
// org.gnome.desktop.interface, where 'prefer-dark' is the dark theme.
class ColorScheme
{
public:
    struct SettingsRelease {
        void operator()(GSettings *settings) const;
    };
    using Settings = std::unique_ptr<GSettings, SettingsRelease>;

    // Each throws SystemActionError when the schema or its key is not installed.
    static bool isDark();
    // 'prefer-dark' becomes 'default', every other value 'prefer-dark'.
    static void toggle();

    // The settings object that holds the key, for those who watch its "changed::color-scheme".
    static Settings settings();
    static bool isDark(GSettings *settings);
};

} // namespace Platform
