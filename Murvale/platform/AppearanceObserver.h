#pragma once

#include "Appearance.h"
#include "ColorScheme.h"

#include <QObject>

#include <memory>
#include <optional>

class QDBusMessage;

namespace Platform {

// The desktop's effective light or dark appearance: the XDG desktop portal's
// org.freedesktop.appearance color-scheme (1 is dark, every other value light), or, where no
// portal answers, the GNOME color-scheme setting. With neither it tells why, once, and
// delivers nothing.
class AppearanceObserver : public QObject
{
    Q_OBJECT
    Q_MOC_INCLUDE(<QDBusMessage>)

public:
    explicit AppearanceObserver(QObject *parent = nullptr);
    ~AppearanceObserver() override;

    // Delivers the current appearance once, as soon as it is known, then every change until the
    // observer is destroyed. Later calls do nothing.
    void start();

Q_SIGNALS:
    void appearanceChanged(Platform::Appearance appearance);
    // Neither the portal nor the setting can be read (no session bus, no portal, no schema).
    void unobservable(const QString &reason);

private Q_SLOTS:
    void settingChanged(const QDBusMessage &message);

private:
    // Asks the portal's Settings with `method` (ReadOne, else Read).
    void readPortal(const QString &method);
    void followColorScheme(const QString &noPortal);
    void deliver(Appearance appearance);

    bool m_started = false;
    std::optional<Appearance> m_appearance;
    std::unique_ptr<ColorScheme::Watch> m_colorScheme;
};

} // namespace Platform
