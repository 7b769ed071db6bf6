#pragma once

class QThread;

namespace lumora {

// Ends a worker thread whose worker has already been told to stop: asks its event loop to quit
// and waits until the thread has finished, so that a running QThread is never destroyed.
// Safe on a null pointer and on a thread that never started. Call from the thread that owns it.
void quit_and_wait(QThread* thread);

}  // namespace lumora
