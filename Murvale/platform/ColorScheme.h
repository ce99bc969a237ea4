#pragma once

#include <functional>
#include <memory>

namespace Platform {

// The desktop's light or dark theme: the GSettings key "color-scheme" of
// org.gnome.desktop.interface, where 'prefer-dark' is the dark theme.
class ColorScheme
{
public:
    // Follows the setting while it lives.
    class Watch
    {
    public:
        virtual ~Watch() = default;
        virtual bool isDark() const = 0;
    };

    // Each throws SystemActionError when the schema or its key is not installed.
    static bool isDark();
    // 'prefer-dark' becomes 'default', every other value 'prefer-dark'.
    static void toggle();
    // `changed` runs with the new value at every change of the setting until the watch is destroyed.
    static std::unique_ptr<Watch> watch(std::function<void(bool dark)> changed);
};

} // namespace Platform
