#pragma once

// A worker thread that runs tasks one at a time, in posting order: the application commands' one
// thread, and any service's own worker.

#include <functional>
#include <memory>
#include <thread>

namespace morvat {

// Tasks run one at a time, in posting order, on the thread the object starts. Any thread may post.
class CommandThread {
public:
    CommandThread();
    ~CommandThread();  // stop()
    CommandThread(const CommandThread&) = delete;
    CommandThread& operator=(const CommandThread&) = delete;

    void post(std::function<void()> task);
    // Drops the tasks not yet started and waits for the running one to end. From a task of this
    // thread (where the last owner of whatever owns this object may let go of it), it cannot wait
    // for itself: the thread then ends as soon as that task has returned, and this object may be
    // destroyed before it does.
    void stop();

private:
    struct Queue;  // shared with the thread, which may outlive this object (see stop)
    static void run(const std::shared_ptr<Queue>& queue);

    std::shared_ptr<Queue> m_queue;
    std::thread m_thread;
};

}  // namespace morvat
