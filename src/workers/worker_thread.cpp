/*
 * Stops worker threads by quitting their event loops and waiting for them. A thread that outlives
 * its time limit is kept rather than destroyed, since destroying a running QThread would end the
 * process. run() publishes the thread's end with a release store, and each successful wait
 * acquires it. AbandonedWorkers holds each unfinished thread with its worker until a zero-length
 * wait succeeds; at destruction it gives up on the ones still running.
 */
#include "workers/worker_thread.h"

#include <QDeadlineTimer>

namespace lumora {

void quit_and_wait(QThread* thread) {
    if (thread == nullptr) {
        return;
    }
    thread->quit();
    thread->wait();
}

void WorkerThread::quit_and_wait() {
    lumora::quit_and_wait(this);
    // Pairs with the release store at the end of run(); false when the thread never started.
    (void)ended_.load(std::memory_order_acquire);
}

bool WorkerThread::quit_and_wait_for(std::chrono::milliseconds limit) {
    quit();
    if (!wait(QDeadlineTimer(limit))) {
        return false;
    }
    (void)ended_.load(std::memory_order_acquire);
    return true;
}

void WorkerThread::run() {
    QThread::run();
    ended_.store(true, std::memory_order_release);
}

AbandonedWorkers::~AbandonedWorkers() {
    // A zero limit means destruction never blocks: threads still running are left running, with
    // their workers, until the process ends.
    let_go(std::chrono::milliseconds(0));
}

void AbandonedWorkers::keep(std::unique_ptr<WorkerThread> thread, std::unique_ptr<QObject> worker) {
    kept_.push_back(Kept{std::move(thread), std::move(worker)});
}

void AbandonedWorkers::free_ended() {
    std::erase_if(kept_, [](const Kept& kept) {
        // A zero limit only polls. When it returns true, the pair is erased, and Kept's members
        // are destroyed in reverse order, so the worker goes before its thread.
        return kept.thread->quit_and_wait_for(std::chrono::milliseconds(0));
    });
}

void AbandonedWorkers::let_go(std::chrono::milliseconds limit) {
    const QDeadlineTimer deadline(limit);
    for (Kept& kept : kept_) {
        // Each thread gets only what is left of the shared deadline, so the whole loop waits at
        // most `limit`. Once that has passed, each remaining wait is a zero-length poll.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline.remainingTimeAsDuration());
        if (!kept.thread->quit_and_wait_for(left)) {
            // Destroying a running thread would end the process.
            (void)kept.thread.release();
            (void)kept.worker.release();
        }
    }
    kept_.clear();
}

}  // namespace lumora
