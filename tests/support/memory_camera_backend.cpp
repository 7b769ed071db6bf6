/*
 * MemoryCameraRecord keeps, under one mutex, what a MemoryCameraBackend was asked to do: opens,
 * every frame written with its flags, and closes. It also holds failures and hooks that a test
 * presets. The backend forwards open, write and close calls to the shared record, so the test can
 * read the record from its own thread after the backend is gone. Each write and close notifies
 * changed_, which wakes wait_for_frames.
 */
#include "support/memory_camera_backend.h"

#include <stdexcept>

namespace lumora {

void MemoryCameraRecord::fail_open(const QString& reason) {
    std::lock_guard lock(mutex_);
    open_failure_ = reason;
}

void MemoryCameraRecord::set_open_warning(const QString& warning) {
    std::lock_guard lock(mutex_);
    open_warning_ = warning;
}

void MemoryCameraRecord::fail_send_after(int frames_before, const QString& reason) {
    std::lock_guard lock(mutex_);
    send_failure_ = std::make_pair(frames_before, reason);
}

void MemoryCameraRecord::set_on_frame(std::function<void(int)> on_frame) {
    std::lock_guard lock(mutex_);
    on_frame_ = std::move(on_frame);
}

std::vector<cv::Mat> MemoryCameraRecord::frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
}

int MemoryCameraRecord::frame_count() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(frames_.size());
}

int MemoryCameraRecord::again_count() const {
    std::lock_guard lock(mutex_);
    return again_count_;
}

std::vector<std::optional<std::vector<cv::Rect>>> MemoryCameraRecord::changes() const {
    std::lock_guard lock(mutex_);
    return changes_;
}

int MemoryCameraRecord::open_count() const {
    std::lock_guard lock(mutex_);
    return open_count_;
}

int MemoryCameraRecord::close_count() const {
    std::lock_guard lock(mutex_);
    return close_count_;
}

bool MemoryCameraRecord::is_open() const {
    std::lock_guard lock(mutex_);
    return open_;
}

QSize MemoryCameraRecord::opened_size() const {
    std::lock_guard lock(mutex_);
    return size_;
}

int MemoryCameraRecord::opened_fps() const {
    std::lock_guard lock(mutex_);
    return fps_;
}

// Also returns once any close is recorded, with false when too few frames came. For example,
// asking for 5 frames when the camera closes after 3 returns false.
bool MemoryCameraRecord::wait_for_frames(int count) const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock,
                  [&] { return static_cast<int>(frames_.size()) >= count || close_count_ > 0; });
    return static_cast<int>(frames_.size()) >= count;
}

QString MemoryCameraRecord::on_open(int width, int height, int fps) {
    std::lock_guard lock(mutex_);
    // Throws before counting, so a failed open leaves open_count, is_open and the recorded size
    // and rate unchanged.
    if (open_failure_) {
        throw std::runtime_error(open_failure_->toStdString());
    }
    ++open_count_;
    open_ = true;
    size_ = QSize(width, height);
    fps_ = fps;
    return open_warning_;
}

void MemoryCameraRecord::on_write(const cv::Mat& frame, bool again,
                                  std::optional<std::vector<cv::Rect>> changed) {
    std::function<void(int)> on_frame;
    int index = 0;
    {
        std::lock_guard lock(mutex_);
        // With frames_before = 2, the first two writes are stored and every later one throws
        // without being stored.
        if (send_failure_ && static_cast<int>(frames_.size()) >= send_failure_->first) {
            throw std::runtime_error(send_failure_->second.toStdString());
        }
        // The frame is cloned, so the caller may reuse its buffer.
        frames_.push_back(frame.clone());
        changes_.push_back(std::move(changed));
        again_count_ += again ? 1 : 0;
        index = static_cast<int>(frames_.size()) - 1;
        // The hook is copied under the lock and called after it is released. Because std::mutex is
        // not recursive, this lets the hook call the record's getters.
        on_frame = on_frame_;
    }
    changed_.notify_all();
    if (on_frame) {
        on_frame(index);
    }
}

void MemoryCameraRecord::on_close() {
    {
        std::lock_guard lock(mutex_);
        ++close_count_;
        open_ = false;
    }
    changed_.notify_all();
}

MemoryCameraBackend::MemoryCameraBackend(std::shared_ptr<MemoryCameraRecord> record, QString name)
    : record_(std::move(record)), name_(std::move(name)) {}

void MemoryCameraBackend::open(int width, int height, int fps) {
    // The warning is kept until close() clears it.
    warning_ = record_->on_open(width, height, fps);
}

void MemoryCameraBackend::write_rgb(const cv::Mat& frame) {
    record_->on_write(frame, false);
}

void MemoryCameraBackend::write_again(const cv::Mat& frame) {
    record_->on_write(frame, true);
}

void MemoryCameraBackend::write_changed(const cv::Mat& frame,
                                        const std::vector<cv::Rect>& changed) {
    record_->on_write(frame, false, changed);
}

void MemoryCameraBackend::close() {
    warning_.clear();
    record_->on_close();
}

}  // namespace lumora
