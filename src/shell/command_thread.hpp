#pragma once

// A worker thread that runs tasks one at a time, in posting order: the application commands' one
// thread, and any service's own worker.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace morvat {

// Tasks run one at a time, in posting order, on the thread the object starts. Any thread may post.
class CommandThread {
public:
    CommandThread();
    ~CommandThread();  // waits for the running task; tasks not yet started are dropped
    void post(std::function<void()> task);
    void stop();

private:
    void loop();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    bool m_stopping = false;
    std::thread m_thread;
};

}  // namespace morvat
