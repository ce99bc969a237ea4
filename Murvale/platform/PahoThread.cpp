#include "PahoThread.h"

namespace Platform {

PahoThread &PahoThread::instance()
{
    // Destroyed at exit, which waits for the jobs still queued (a farewell at most 2 s).
    static PahoThread thread;
    return thread;
}

PahoThread::PahoThread()
    : m_thread([this] { work(); })
{
}

PahoThread::~PahoThread()
{
    {
        std::lock_guard lock(m_mutex);
        m_ending = true;
    }
    m_wakeUp.notify_one();
    m_thread.join();
}

void PahoThread::run(std::function<void()> job)
{
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_wakeUp.notify_one();
}

void PahoThread::work()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wakeUp.wait(lock, [this] { return m_ending || !m_jobs.empty(); });
        if (m_jobs.empty()) {
            return;
        }
        std::function<void()> job = std::move(m_jobs.front());
        m_jobs.pop_front();
        lock.unlock();
        job();
        lock.lock();
    }
}

} // namespace Platform
