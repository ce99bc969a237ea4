#pragma once

#include <QObject>

namespace Platform {

// Tells when the computer is about to sleep and when it has woken, from logind's
// PrepareForSleep signal on the system bus. Keeps watching when logind restarts.
class SleepMonitor : public QObject
{
    Q_OBJECT

public:
    explicit SleepMonitor(QObject *parent = nullptr);

Q_SIGNALS:
    void aboutToSleep();
    void wokeUp();

private Q_SLOTS:
    void onPrepareForSleep(bool sleeping);
};

} // namespace Platform
