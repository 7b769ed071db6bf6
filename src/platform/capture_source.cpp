#include "platform/capture_source.h"

#include <opencv2/videoio.hpp>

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

}  // namespace

std::unique_ptr<CaptureSource> make_opencv_capture_source() {
    return std::make_unique<OpenCvCaptureSource>();
}

}  // namespace lumora
