#include "workers/worker_thread.h"

#include <QThread>

namespace lumora {

void quit_and_wait(QThread* thread) {
    if (thread == nullptr) {
        return;
    }
    thread->quit();
    thread->wait();
}

}  // namespace lumora
