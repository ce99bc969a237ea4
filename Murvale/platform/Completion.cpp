#include "Completion.h"

#include <QObject>

#include <utility>

namespace Platform {

namespace {

// Resumes its waiter once: when the queued call runs, or else when the call is dropped
// unrun (its context destroyed first).
class Resumption
{
public:
    explicit Resumption(std::coroutine_handle<> waiter)
        : m_waiter(waiter)
    {
    }
    Resumption(const Resumption &) = delete;
    Resumption &operator=(const Resumption &) = delete;
    ~Resumption() { run(); }

    void run()
    {
        if (auto waiter = std::exchange(m_waiter, {})) {
            waiter.resume();
        }
    }

private:
    std::coroutine_handle<> m_waiter;
};

} // namespace

Completion::Completion(QObject *context)
    : m_context(context)
{
}

void Completion::finish(std::exception_ptr error)
{
    if (m_done) {
        return;
    }
    m_done = true;
    m_error = std::move(error);
    for (const std::coroutine_handle<> waiter : std::exchange(m_waiters, {})) {
        auto resumption = std::make_shared<Resumption>(waiter);
        if (m_context) {
            QMetaObject::invokeMethod(m_context, [resumption] { resumption->run(); }, Qt::QueuedConnection);
        }
    }
}

} // namespace Platform
