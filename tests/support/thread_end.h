#pragma once

#include <QObject>
#include <QThread>

#include <atomic>
#include <memory>

#include "workers/worker_thread.h"

namespace lumora {

// Ends a worker thread so that ThreadSanitizer sees everything the thread did happen before
// what follows: QThread::wait() synchronises inside Qt, out of the sanitizer's sight, so the
// thread's last act (its finished signal, on that thread) publishes with a release store that
// quit_and_wait() acquires. Construct before the thread starts.
class ThreadEnd {
public:
    explicit ThreadEnd(QThread& thread) : thread_(thread) {
        QObject::connect(
            &thread, &QThread::finished, &thread,
            [ended = ended_] { ended->store(true, std::memory_order_release); },
            Qt::DirectConnection);
    }
    void quit_and_wait() const {
        lumora::quit_and_wait(&thread_);
        if (!ended_->load(std::memory_order_acquire)) {
            qFatal("the worker thread did not finish");
        }
    }

private:
    QThread& thread_;
    std::shared_ptr<std::atomic<bool>> ended_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace lumora
