#pragma once

#include <QThread>
#include <atomic>
#include <chrono>

namespace lumora {

// Ends a worker thread whose worker has already been told to stop: asks its event loop to quit
// and waits until the thread has finished, so that a running QThread is never destroyed.
// Safe on a null pointer and on a thread that never started. Call from the thread that owns it.
void quit_and_wait(QThread* thread);

// The thread of a window's worker. quit_and_wait() makes everything the thread did visible to
// the caller, also to ThreadSanitizer: QThread::wait() synchronises inside Qt, out of the
// sanitizer's sight, so the thread's last act publishes with a release store that the waiter
// acquires before it frees the worker.
class WorkerThread : public QThread {
    Q_OBJECT
public:
    using QThread::QThread;
    void quit_and_wait();
    // As quit_and_wait(), but gives up after `limit`: false when the thread still runs (its
    // worker is stuck in a call that ignores its stop flag). The thread must then be kept alive.
    bool quit_and_wait_for(std::chrono::milliseconds limit);

protected:
    void run() override;

private:
    std::atomic<bool> ended_{false};
};

}  // namespace lumora
