#include "platform/capture_source.h"

#include "platform/capture_file_source.h"

namespace lumora {

namespace {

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
                active_.reset();
                return false;
            }
            active_ = make_capture_file_source(*capture_file_, std::make_shared<SteadyClock>());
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
    QString open_failure() const override { return active_ ? active_->open_failure() : QString(); }

private:
    std::optional<QString> capture_file_;
    std::unique_ptr<CaptureSource> active_;
};

}  // namespace

std::unique_ptr<CaptureSource> make_platform_capture_source() {
    return std::make_unique<PlatformCaptureSource>(capture_file_from_environment());
}

}  // namespace lumora
