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

}  // namespace lumora
