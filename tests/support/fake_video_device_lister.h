#pragma once

#include <QList>
#include <QThread>

#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>

#include "platform/video_device_lister.h"

namespace lumora {

// What a fake lister saw; it may outlive the lister and is read from the test's thread.
struct ListerCalls {
    std::mutex mutex;
    QThread* list_thread = nullptr;
    QThread* probe_thread = nullptr;
    QList<int> probed;
};

// A device list and an index probe under a test's control: `opening` holds the capture
// indexes that open.
class FakeVideoDeviceLister final : public VideoDeviceLister {
public:
    FakeVideoDeviceLister(QList<VideoInput> inputs, std::set<int> opening)
        : inputs_(std::move(inputs)), opening_(std::move(opening)) {}

    QList<VideoInput> video_inputs() override {
        {
            std::lock_guard lock(calls->mutex);
            calls->list_thread = QThread::currentThread();
        }
        if (list_fails) {
            throw std::runtime_error("no multimedia back-end");
        }
        return inputs_;
    }
    bool capture_index_opens(int index) override {
        {
            std::lock_guard lock(calls->mutex);
            calls->probe_thread = QThread::currentThread();
            calls->probed.append(index);
        }
        if (probe_fails) {
            throw std::runtime_error("the probe broke");
        }
        return opening_.contains(index);
    }

    bool list_fails = false;
    bool probe_fails = false;
    std::shared_ptr<ListerCalls> calls = std::make_shared<ListerCalls>();

private:
    QList<VideoInput> inputs_;
    std::set<int> opening_;
};

}  // namespace lumora
