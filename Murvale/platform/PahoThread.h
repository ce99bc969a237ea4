#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace Platform {

// The one thread that creates and destroys Paho clients, one job after the other. Destroying
// Paho's last client stops Paho's own threads, which it waits for in 100 ms steps, and a client
// created meanwhile would be lost with Paho's lists: so neither happens on the main thread, and
// never both at once. The thread ends at process exit, after its last job.
class PahoThread
{
public:
    static PahoThread &instance();

    PahoThread(const PahoThread &) = delete;
    PahoThread &operator=(const PahoThread &) = delete;

    // Runs `job` after every job handed over before it.
    void run(std::function<void()> job);
    // Runs `job` on a thread of its own at once, beside the others: for a job that waits on a
    // broker (bounded), which must hold up neither the main thread nor the next client. It may
    // hand jobs to run(). Process exit waits for it.
    void runAside(std::function<void()> job);

private:
    struct Aside {
        std::thread thread;
        bool finished = false;
    };

    PahoThread();
    ~PahoThread();

    void work();

    std::mutex m_mutex;
    std::condition_variable m_wakeUp;
    std::deque<std::function<void()>> m_jobs;
    bool m_ending = false;
    std::list<Aside> m_asides;
    std::thread m_thread;
};

} // namespace Platform
