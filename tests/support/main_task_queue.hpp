#pragma once

// The main-thread tasks of an in-process test backend: posted from any thread, run on the test's
// thread when the test says, as the event loop would run them.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace morvat {

class MainTaskQueue {
public:
    void post(std::function<void()> task) {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
        m_posted.notify_all();
    }

    // Runs the queued tasks, and those they post, until none is left.
    void run_pending() {
        while (run_one()) {
        }
    }

    // Waits up to `limit` until some task has been posted (from another thread), then runs the
    // queued tasks.
    void run_after_post(std::chrono::milliseconds limit) {
        {
            std::unique_lock lock(m_mutex);
            m_posted.wait_for(lock, limit, [this] { return !m_tasks.empty(); });
        }
        run_pending();
    }

    // Runs tasks as they come until `done` holds (answers from other threads come without a task,
    // so it is looked at every few milliseconds); false when `limit` passed first.
    template <class Done>
    bool run_until(Done done, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            {
                std::unique_lock lock(m_mutex);
                if (!m_posted.wait_for(lock, std::chrono::milliseconds(5),
                                       [this] { return !m_tasks.empty(); }))
                    continue;
            }
            run_one();
        }
        return true;
    }

private:
    bool run_one() {
        std::function<void()> task;
        {
            std::lock_guard lock(m_mutex);
            if (m_tasks.empty()) return false;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        task();
        return true;
    }

    std::mutex m_mutex;
    std::condition_variable m_posted;
    std::deque<std::function<void()>> m_tasks;
};

}  // namespace morvat
