#pragma once

#include <QCoro/QCoroTask>

#include <exception>
#include <string>
#include <utility>

namespace TestSupport {

// Runs the task to its end in a nested event loop and gives what it threw, or null.
// (QCoro::waitFor alone would never return from a task that throws.)
template<typename T>
std::exception_ptr failureOf(QCoro::Task<T> &&task)
{
    std::exception_ptr thrown;
    QCoro::waitFor([&]() -> QCoro::Task<> {
        try {
            co_await std::move(task);
        } catch (...) {
            thrown = std::current_exception();
        }
    }());
    return thrown;
}

// The text of an exception derived from std::exception; empty for none.
inline std::string whatOf(const std::exception_ptr &thrown)
{
    if (!thrown) {
        return {};
    }
    try {
        std::rethrow_exception(thrown);
    } catch (const std::exception &error) {
        return error.what();
    } catch (...) {
        return "(not a std::exception)";
    }
}

} // namespace TestSupport
