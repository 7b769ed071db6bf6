#include "platform/capture_source.h"

#include <opencv2/videoio.hpp>

#include "platform/capture_file_source.h"

namespace lumora {

namespace {

class OpenCvCaptureSource final : public CaptureSource {
public:
    bool open(int index) override { return capture_.open(index) && capture_.isOpened(); }

    void set_frame_size(int width, int height) override {
        // The device answers with what it can do; the frames read tell the size it chose.
        capture_.set(cv::CAP_PROP_FRAME_WIDTH, width);
        capture_.set(cv::CAP_PROP_FRAME_HEIGHT, height);
    }

    bool read(cv::Mat& frame) override { return capture_.read(frame); }

    void release() override { capture_.release(); }

private:
    cv::VideoCapture capture_;
};

// Opens the stand-in for its index and a device for any other; the choice is made per open.
class PlatformCaptureSource final : public CaptureSource {
public:
    explicit PlatformCaptureSource(std::optional<QString> capture_file)
        : capture_file_(std::move(capture_file)) {}

    bool open(int index) override {
        if (index == kCaptureFileDeviceIndex) {
            // Without a file the stand-in's index opens nothing (OpenCV would read a negative
            // index as "any camera").
            if (!capture_file_) {
                return false;
            }
            active_ = std::make_unique<CaptureFileSource>(*capture_file_,
                                                          std::make_shared<SteadyClock>());
        } else {
            active_ = make_opencv_capture_source();
        }
        return active_->open(index);
    }
    void set_frame_size(int width, int height) override {
        if (active_) {
            active_->set_frame_size(width, height);
        }
    }
    bool read(cv::Mat& frame) override { return active_ && active_->read(frame); }
    void release() override {
        if (active_) {
            active_->release();
        }
    }

private:
    std::optional<QString> capture_file_;
    std::unique_ptr<CaptureSource> active_;
};

}  // namespace

std::unique_ptr<CaptureSource> make_opencv_capture_source() {
    return std::make_unique<OpenCvCaptureSource>();
}

std::unique_ptr<CaptureSource> make_platform_capture_source() {
    return std::make_unique<PlatformCaptureSource>(capture_file_from_environment());
}

}  // namespace lumora
