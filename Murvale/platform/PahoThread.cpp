#include "PahoThread.h"

namespace Platform {

PahoThread &PahoThread::instance()
{
    // Destroyed at exit, which waits for the jobs still under way (a farewell, 3 s at most).
    static PahoThread thread;
    return thread;
}

PahoThread::PahoThread()
    : m_thread([this] { work(); })
{
}

PahoThread::~PahoThread()
{
    // The jobs aside may still hand jobs over to this thread: they end first.
    std::list<Aside> asides;
    {
        std::lock_guard lock(m_mutex);
        asides = std::move(m_asides);
    }
    for (Aside &aside : asides) {
        aside.thread.join();
    }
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

void PahoThread::runAside(std::function<void()> job)
{
    std::list<Aside> finished;
    std::lock_guard lock(m_mutex);
    // Those that have ended are joined here rather than kept until exit.
    for (auto it = m_asides.begin(); it != m_asides.end();) {
        const auto next = std::next(it);
        if (it->finished) {
            finished.splice(finished.end(), m_asides, it);
        }
        it = next;
    }
    Aside &aside = m_asides.emplace_back();
    aside.thread = std::thread([this, &aside, job = std::move(job)] {
        job();
        std::lock_guard lock(m_mutex);
        aside.finished = true;
    });
    for (Aside &ended : finished) {
        ended.thread.join();
    }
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
