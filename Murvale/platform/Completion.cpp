#include "Completion.h"

#include <QCoreApplication>

#include <utility>

namespace Platform {

void Completion::finish(std::exception_ptr error)
{
    if (m_done) {
        return;
    }
    m_done = true;
    m_error = std::move(error);
    if (auto waiter = std::exchange(m_waiter, {})) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
    }
}

} // namespace Platform
