#pragma once

#include <QSize>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include <opencv2/core.hpp>

#include "platform/capture_source.h"
#include "platform/clock.h"

namespace lumora {

// An ordered record of what the worker and its fakes did, written from any thread.
class EventLog {
public:
    void add(const QString& event) {
        std::lock_guard lock(mutex_);
        events_.append(event);
    }
    QStringList events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    mutable std::mutex mutex_;
    QStringList events_;
};

// A camera that hands out synthetic frames. Hooks run on the worker's thread at the moment
// named, so tests can land a stop exactly there.
struct FakeCamera {
    EventLog* log = nullptr;
    const Clock* clock = nullptr;
    QSize delivered{64, 36};  // frames come in this size whatever was asked
    cv::Scalar colour{10, 20, 30};
    int type = CV_8UC3;                  // the frames' element type
    std::set<int> failing_opens;         // 1-based open calls that fail
    std::set<int> failing_reads;         // 1-based read calls that fail
    std::function<void(int)> on_create;  // 1-based source creation
    std::function<void(int)> on_read;    // 1-based read, before the frame is handed out
    int max_reads = 1000;                // a safety net: later reads fail

    std::mutex mutex;  // guards the counters and records below
    int creates = 0;
    int opens = 0;
    int reads = 0;
    std::vector<double> open_times;
};

class FakeCaptureSource final : public CaptureSource {
public:
    explicit FakeCaptureSource(std::shared_ptr<FakeCamera> camera) : camera_(std::move(camera)) {}
    ~FakeCaptureSource() override {
        if (open_) {
            camera_->log->add("release (destroyed)");
        }
    }

    bool open(int index) override {
        int call = 0;
        {
            std::lock_guard lock(camera_->mutex);
            call = ++camera_->opens;
            camera_->open_times.push_back(camera_->clock ? camera_->clock->monotonic_seconds()
                                                         : 0.0);
        }
        open_ = !camera_->failing_opens.contains(call);
        camera_->log->add(QStringLiteral("open %1%2").arg(index).arg(open_ ? "" : " failed"));
        return open_;
    }
    void set_frame_size(int width, int height) override {
        camera_->log->add(QStringLiteral("ask %1x%2").arg(width).arg(height));
    }
    bool read(cv::Mat& frame) override {
        int call = 0;
        {
            std::lock_guard lock(camera_->mutex);
            call = ++camera_->reads;
        }
        if (camera_->on_read) {
            camera_->on_read(call);
        }
        if (camera_->failing_reads.contains(call) || call > camera_->max_reads) {
            camera_->log->add("read failed");
            frame.release();
            return false;
        }
        frame.create(camera_->delivered.height(), camera_->delivered.width(), camera_->type);
        frame.setTo(camera_->colour);
        return true;
    }
    void release() override {
        open_ = false;
        camera_->log->add("release");
    }

private:
    std::shared_ptr<FakeCamera> camera_;
    bool open_ = false;
};

inline CaptureSourceFactory fake_factory(std::shared_ptr<FakeCamera> camera) {
    return [camera]() -> std::unique_ptr<CaptureSource> {
        int call = 0;
        {
            std::lock_guard lock(camera->mutex);
            call = ++camera->creates;
        }
        if (camera->on_create) {
            camera->on_create(call);
        }
        return std::make_unique<FakeCaptureSource>(camera);
    };
}

}  // namespace lumora
