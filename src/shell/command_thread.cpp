#include "shell/command_thread.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace morvat {

struct CommandThread::Queue {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    bool stopping = false;
};

CommandThread::CommandThread()
    : m_queue(std::make_shared<Queue>()), m_thread([queue = m_queue] { run(queue); }) {}

CommandThread::~CommandThread() { stop(); }

void CommandThread::post(std::function<void()> task) {
    {
        std::lock_guard lock(m_queue->mutex);
        if (m_queue->stopping) return;
        m_queue->tasks.push_back(std::move(task));
    }
    m_queue->wake.notify_one();
}

void CommandThread::stop() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(m_queue->mutex);
        m_queue->stopping = true;
        dropped.swap(m_queue->tasks);
    }
    m_queue->wake.notify_one();
    // Destroyed outside the lock: what a task holds may act as it goes (an unanswered responder
    // answers).
    dropped.clear();
    if (!m_thread.joinable()) return;
    if (m_thread.get_id() == std::this_thread::get_id()) {
        // Joining would throw (EDEADLK) and end the process. The loop holds its own share of the
        // queue and returns once the running task does.
        m_thread.detach();
        return;
    }
    m_thread.join();
}

// Touches nothing but `queue` between tasks: a task may destroy the CommandThread that started
// this loop (see stop).
void CommandThread::run(const std::shared_ptr<Queue>& queue) {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(queue->mutex);
            queue->wake.wait(lock, [&] { return queue->stopping || !queue->tasks.empty(); });
            if (queue->stopping) return;
            task = std::move(queue->tasks.front());
            queue->tasks.pop_front();
        }
        task();
    }
}

}  // namespace morvat
