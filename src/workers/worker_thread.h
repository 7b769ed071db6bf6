#pragma once

#include <QObject>
#include <QThread>
#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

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

// Workers whose thread did not end within its stop limit, stuck in a call that no stop flag can
// cut short. Each is kept with its thread until the thread has ended, since a running QThread is
// never destroyed. Owned and used by one thread, the one that owns the workers' threads.
class AbandonedWorkers {
public:
    AbandonedWorkers() = default;
    AbandonedWorkers(const AbandonedWorkers&) = delete;
    AbandonedWorkers& operator=(const AbandonedWorkers&) = delete;
    // Lets go of those still kept (see let_go).
    ~AbandonedWorkers();

    // Waits up to `limit` for `thread`, whose worker has been told to stop; true when it ended
    // (thread and worker are left as they are). A thread that still runs is kept here with its
    // worker, both pointers are emptied, and the worker's signals to `receiver` are cut, so
    // that nothing it reports later reaches the receiver. `thread` must not be null.
    template <class Worker>
    bool wait_or_keep(std::unique_ptr<WorkerThread>& thread, std::unique_ptr<Worker>& worker,
                      const QObject* receiver, std::chrono::milliseconds limit) {
        if (thread->quit_and_wait_for(limit)) {
            return true;
        }
        if (worker) {
            QObject::disconnect(worker.get(), nullptr, receiver, nullptr);
        }
        keep(std::move(thread), std::unique_ptr<QObject>(worker.release()));
        return false;
    }

    // Frees the workers whose thread has ended since; the zero wait on each also orders the
    // thread's last acts before the free.
    void free_ended();
    // Waits up to `limit` in all for the threads and frees those that ended; the others, still
    // stuck, are left running to the process's end with their workers (never freed).
    void let_go(std::chrono::milliseconds limit);
    // How many are kept.
    std::size_t size() const { return kept_.size(); }

private:
    struct Kept {
        std::unique_ptr<WorkerThread> thread;
        std::unique_ptr<QObject> worker;  // declared last, so freed before its thread
    };
    void keep(std::unique_ptr<WorkerThread> thread, std::unique_ptr<QObject> worker);

    std::vector<Kept> kept_;
};

}  // namespace lumora
