/*
 * Delivers termination signals on the event loop: the handler writes each signal number as one
 * byte into a socket pair, and a notifier on the other end reads the bytes and emits received().
 * The write end is a file-scope variable because the C handler can reach nothing else.
 */
#include "TerminationSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace Platform {

namespace {

constexpr int handledSignals[] = {SIGTERM, SIGINT, SIGHUP};
int writeEnd = -1;

extern "C" void onSignal(int signalNumber)
{
    // The handler may interrupt code that is about to read errno, and write() can change it, so it
    // is put back.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(writeEnd, &byte, 1);
    errno = savedErrno;
}

} // namespace

TerminationSignals::TerminationSignals(QObject *parent)
    : QObject(parent)
{
    if (writeEnd != -1) {
        throw std::logic_error("one TerminationSignals per process");
    }
    // Non-blocking: with a full buffer the handler's write fails instead of blocking inside a
    // signal handler, and readPending's loop ends once no byte is left.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, m_sockets) != 0) {
        throw std::runtime_error("no socket pair for the termination signals");
    }
    writeEnd = m_sockets[0];
    m_notifier = new QSocketNotifier(m_sockets[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::readPending);

    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : handledSignals) {
        // A signal ignored by whoever started us stays ignored (nohup, a background job).
        struct sigaction inherited = {};
        ::sigaction(signalNumber, nullptr, &inherited);
        if (inherited.sa_handler != SIG_IGN) {
            ::sigaction(signalNumber, &action, nullptr);
            m_handled.push_back(signalNumber);
        }
    }
}

TerminationSignals::~TerminationSignals()
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int signalNumber : m_handled) {
        ::sigaction(signalNumber, &action, nullptr);
    }
    // Cleared only after the handlers are reset, so that a later instance may be made.
    writeEnd = -1;
    ::close(m_sockets[0]);
    ::close(m_sockets[1]);
}

void TerminationSignals::readPending()
{
    unsigned char byte = 0;
    while (::read(m_sockets[1], &byte, 1) == 1) {
        Q_EMIT received(byte);
    }
}

} // namespace Platform
