#pragma once

#include <coroutine>
#include <exception>

namespace Platform {

// A one-shot event that one coroutine awaits on the main thread. finish() may be called from
// anywhere on the main thread, also from inside code that the waiter's wake-up would disturb
// (a destructor, a shut-down): the waiter is resumed from the event loop, never re-entrantly.
class Completion
{
public:
    bool await_ready() const noexcept { return m_done; }
    void await_suspend(std::coroutine_handle<> waiter) noexcept { m_waiter = waiter; }
    void await_resume() const
    {
        if (m_error) {
            std::rethrow_exception(m_error);
        }
    }

    bool isDone() const { return m_done; }
    void finish(std::exception_ptr error = nullptr);

private:
    bool m_done = false;
    std::exception_ptr m_error;
    std::coroutine_handle<> m_waiter;
};

} // namespace Platform
