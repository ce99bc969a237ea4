#pragma once

#include <QPointer>

#include <coroutine>
#include <exception>
#include <memory>

class QObject;

namespace Platform {

// A one-shot event that one coroutine awaits on the main thread; always held by shared_ptr.
// finish() may be called from anywhere on the main thread, also from inside code that the
// waiter's wake-up would disturb (a destructor, a shut-down): the waiter is resumed from the
// event loop through `context`, never re-entrantly. When the context is destroyed before that,
// the waiter is resumed as the context goes, so that its frame always ends and frees what it
// holds; a coroutine resumed then must touch nothing it does not own.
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
        void await_suspend(std::coroutine_handle<> waiter) noexcept { completion->m_waiter = waiter; }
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
    std::coroutine_handle<> m_waiter;
};

} // namespace Platform
