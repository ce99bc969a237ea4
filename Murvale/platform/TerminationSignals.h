#pragma once

#include <QObject>

#include <vector>

class QSocketNotifier;

namespace Platform {

// SIGTERM (the end of the session, systemd stopping it), SIGINT (Ctrl+C) and SIGHUP (its
// terminal closing), delivered on the event loop instead of ending the process; a signal that
// was ignored when the process started stays ignored. One per process.
class TerminationSignals : public QObject
{
    Q_OBJECT

public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

Q_SIGNALS:
    void received(int signalNumber);

private:
    void readPending();

    int m_sockets[2] = {-1, -1};
    std::vector<int> m_handled;
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace Platform
