#pragma once

#include <QSize>
#include <QString>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/virtual_camera_output.h"

namespace lumora {

// What a MemoryCameraBackend was asked to do, kept by the test while the back-end itself is
// owned by the camera. Thread-safe: the output worker writes, the test reads.
class MemoryCameraRecord {
public:
    // Every later open() fails with this reason.
    void fail_open(const QString& reason);
    // What the back-end's warning() answers after every later open().
    void set_open_warning(const QString& warning);
    // The write after `frames_before` successful frames fails with this reason.
    void fail_send_after(int frames_before, const QString& reason);
    // Called in the sending thread after each recorded frame with its index (0 for the first),
    // outside the record's lock. Set it before the camera starts sending.
    void set_on_frame(std::function<void(int)> on_frame);

    std::vector<cv::Mat> frames() const;
    int frame_count() const;
    // How many of the frames were sent again (write_again) rather than written anew.
    int again_count() const;
    // Per frame, the rectangles it was said to differ in from the frame before (write_changed),
    // or nullopt for a frame written whole or sent again.
    std::vector<std::optional<std::vector<cv::Rect>>> changes() const;
    int open_count() const;
    int close_count() const;
    bool is_open() const;
    QSize opened_size() const;
    int opened_fps() const;
    // Blocks until at least `count` frames have arrived or the camera has closed; returns
    // whether the frames arrived. For tests that run the worker on a thread of its own.
    bool wait_for_frames(int count) const;

private:
    friend class MemoryCameraBackend;
    // Returns the warning to give for this open.
    QString on_open(int width, int height, int fps);
    void on_write(const cv::Mat& frame, bool again,
                  std::optional<std::vector<cv::Rect>> changed = std::nullopt);
    void on_close();

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::optional<QString> open_failure_;
    QString open_warning_;
    std::optional<std::pair<int, QString>> send_failure_;
    std::function<void(int)> on_frame_;
    std::vector<cv::Mat> frames_;
    std::vector<std::optional<std::vector<cv::Rect>>> changes_;
    int again_count_ = 0;
    int open_count_ = 0;
    int close_count_ = 0;
    bool open_ = false;
    QSize size_;
    int fps_ = 0;
};

// An in-memory virtual camera for tests: records every frame (a copy) in its record.
class MemoryCameraBackend final : public VirtualCameraBackend {
public:
    explicit MemoryCameraBackend(std::shared_ptr<MemoryCameraRecord> record,
                                 QString name = QStringLiteral("memory"));

    QString name() const override { return name_; }
    void open(int width, int height, int fps) override;
    void write_rgb(const cv::Mat& frame) override;
    void write_again(const cv::Mat& frame) override;
    void write_changed(const cv::Mat& frame, const std::vector<cv::Rect>& changed) override;
    void close() override;
    QString warning() const override { return warning_; }

private:
    std::shared_ptr<MemoryCameraRecord> record_;
    QString warning_;
    QString name_;
};

}  // namespace lumora
