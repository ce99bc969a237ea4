/*
 * A checkbox that turns each toggle by the user or the owner into registering or unregistering the
 * login item, and reads the item back on show, on activation and after a failure.
 * m_showingItemState marks the changes that only mirror the item, so the toggled handler leaves
 * the item alone during them. The failure text is signalled only when it changes.
 */
#include "LaunchAtLoginToggle.h"

#include "LoginItem.h"
#include "Logging.h"

#include <QEvent>

LaunchAtLoginToggle::LaunchAtLoginToggle(bool isOn, QWidget *parent)
    : QCheckBox(tr("Launch at login"), parent)
    , m_logger(Platform::Logging::systemLogger("LaunchAtLoginToggle"))
{
    // Set before the toggled connection exists, so the starting state registers nothing.
    setChecked(isOn);
    connect(this, &QCheckBox::toggled, this, [this](bool on) {
        // Told first: a failure below turns the switch back, and that change is the last word.
        Q_EMIT isOnChanged(on);
        if (!m_showingItemState) {
            updateLoginItem(on);
        }
    });
}

LaunchAtLoginToggle::~LaunchAtLoginToggle() = default;

void LaunchAtLoginToggle::showItemState()
{
    const bool enabled = Platform::LoginItem().isEnabled();
    if (enabled == isChecked()) {
        return;
    }
    // The flag brackets setChecked, so the toggle it raises still emits isOnChanged but calls no
    // updateLoginItem.
    m_showingItemState = true;
    setChecked(enabled);
    m_showingItemState = false;
}

bool LaunchAtLoginToggle::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::Show:
        // A window opened afresh: an old failure is no longer news.
        setFailure({});
        showItemState();
        break;
    case QEvent::WindowActivate:
        showItemState();
        break;
    default:
        break;
    }
    return QCheckBox::event(event);
}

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
        setFailure({});
    } catch (const Platform::LoginItemError &error) {
        m_logger->error("Failed to {} launch at login: {}", on ? "enable" : "disable", error.what());
        const QString reason = QString::fromStdString(error.what());
        setFailure(on ? tr("Launch at login could not be turned on: %1").arg(reason) : tr("Launch at login could not be turned off: %1").arg(reason));
        // Puts the switch back to the item's real state; because of the flag, this starts no
        // second update.
        showItemState();
    }
}

void LaunchAtLoginToggle::setFailure(const QString &failure)
{
    if (failure == m_failure) {
        return;
    }
    m_failure = failure;
    Q_EMIT failureChanged(m_failure);
}
