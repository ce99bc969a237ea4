#pragma once

#include <QPointer>

#include <coroutine>
#include <exception>
#include <memory>
#include <vector>

class QObject;

namespace Platform {

// A one-shot event that coroutines await on the main thread; always held by shared_ptr. Any
// number may await it, also after it has happened: that is how a caller joins an operation
// already under way. finish() may be called from anywhere on the main thread, also from inside
// code that a waiter's wake-up would disturb (a destructor, a shut-down): the waiters are
// resumed from the event loop through `context`, in the order they began to wait, never
// re-entrantly. When the context is destroyed before that, they are resumed as the context
// goes, so that their frames always end and free what they hold; a coroutine resumed then must
// touch nothing it does not own.
class Completion : public std::enable_shared_from_this<Completion>
{
public:
    explicit Completion(QObject *context);
    Completion(const Completion &) = delete;
    Completion &operator=(const Completion &) = delete;

    // Holds the shared state, so the compiler may copy the awaiter freely.
    struct Awaiter {
        std::shared_ptr<Completion> completion;

        bool await_ready() const noexcept { return completion->m_done; }
        void await_suspend(std::coroutine_handle<> waiter) { completion->m_waiters.push_back(waiter); }
        void await_resume() const
        {
            if (completion->m_error) {
                std::rethrow_exception(completion->m_error);
            }
        }
    };
    Awaiter operator co_await() { return Awaiter{shared_from_this()}; }

    void finish(std::exception_ptr error = nullptr);

private:
    QPointer<QObject> m_context;
    bool m_done = false;
    std::exception_ptr m_error;
    std::vector<std::coroutine_handle<>> m_waiters;
};

} // namespace Platform
