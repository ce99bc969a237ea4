#pragma once

#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>

namespace Platform {

// A "delay" sleep inhibitor of logind: while held, logind waits (up to its InhibitDelayMaxSec)
// before the computer sleeps, so that what must go out before sleep can go out.
class SleepInhibitor : public QObject
{
    Q_OBJECT

public:
    // `why` is what logind shows for the lock (`systemd-inhibit --list`).
    explicit SleepInhibitor(QString why, QObject *parent = nullptr);
    ~SleepInhibitor() override;

    // Asks logind for the lock unless it is held or asked for; a failure is logged.
    void acquire();
    // Lets the computer sleep; also drops a lock still being asked for once it arrives.
    void release();
    bool isHeld() const { return m_descriptor.isValid(); }

Q_SIGNALS:
    void heldChanged(bool held);

private:
    QString m_why;
    QDBusUnixFileDescriptor m_descriptor;
    bool m_wanted = false;
    bool m_requesting = false;
};

} // namespace Platform
