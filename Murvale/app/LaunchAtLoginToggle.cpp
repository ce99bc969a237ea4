#include "LaunchAtLoginToggle.h"

#include "LoginItem.h"
#include "Logging.h"

LaunchAtLoginToggle::LaunchAtLoginToggle(bool isOn, QWidget *parent)
    : QCheckBox(tr("Launch at login"), parent)
    , m_logger(Platform::Logging::systemLogger("LaunchAtLoginToggle"))
{
    setChecked(isOn);
    connect(this, &QCheckBox::toggled, this, [this](bool on) {
        updateLoginItem(on);
        Q_EMIT isOnChanged(on);
    });
}

LaunchAtLoginToggle::~LaunchAtLoginToggle() = default;

void LaunchAtLoginToggle::updateLoginItem(bool on)
{
    const Platform::LoginItem item;
    try {
        if (on) {
            // Registering afresh points an existing entry at this program.
            if (item.isEnabled()) {
                item.unregisterItem();
            }
            item.registerItem();
        } else {
            item.unregisterItem();
        }
    } catch (const Platform::LoginItemError &error) {
        m_logger->error("Failed to {} launch at login: {}", on ? "enable" : "disable", error.what());
    }
}
