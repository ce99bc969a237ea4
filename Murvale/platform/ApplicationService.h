#pragma once

#include <QDBusContext>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

namespace Platform {

// One process per user: the first process owns the application id on the session bus and
// serves org.freedesktop.Application there; a later one asks it to activate instead of running
// beside it.
class ApplicationService : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

public:
    enum class Registration {
        // This process owns the name and serves the interface.
        primary,
        // Another process owned it; it has been asked to activate.
        activatedOther,
        // Another process owns it but did not answer.
        otherNotAnswering,
        // No session bus: runs on its own.
        unavailable,
    };

    explicit ApplicationService(QObject *parent = nullptr);
    ~ApplicationService() override;

    // Blocks for the few bus calls it takes; meant for start-up.
    Registration registerOrActivate();

    // The object path that the application id gives ("org.murvale.Murvale" serves
    // "/org/murvale/Murvale").
    static QString objectPath();

public Q_SLOTS:
    // org.freedesktop.Application, as the desktop and a second start call it.
    Q_SCRIPTABLE void Activate(const QVariantMap &platformData);
    Q_SCRIPTABLE void Open(const QStringList &uris, const QVariantMap &platformData);
    Q_SCRIPTABLE void ActivateAction(const QString &actionName, const QVariantList &parameter, const QVariantMap &platformData);

Q_SIGNALS:
    void activated();

private:
    bool m_registered = false;
};

} // namespace Platform
