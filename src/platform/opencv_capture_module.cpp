// The capture module (see platform/capture_module.h): the capture sources that use OpenCV's
// video I/O. Only its two entry points are looked up by name; everything else is reached through
// the CaptureSource and CaptureFileSource interfaces.
#include <QFile>

#include <cmath>
#include <limits>
#include <optional>
#include <type_traits>
#include <variant>

#include <opencv2/videoio.hpp>

#include "platform/capture_module.h"
#include "platform/regular_file.h"

#if defined(_WIN32)
#define LUMORA_CAPTURE_MODULE_EXPORT extern "C" __declspec(dllexport)
#else
#define LUMORA_CAPTURE_MODULE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace lumora {

namespace {

// FFmpeg reads the name as a file. Other back-ends would read it as a GStreamer pipeline or an
// image sequence pattern, which would let the name decide what runs.
constexpr int kFileBackend = cv::CAP_FFMPEG;

std::string local_path(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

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

class VideoFileCaptureSource final : public CaptureFileSource {
public:
    VideoFileCaptureSource(QString path, std::shared_ptr<Clock> clock)
        : path_(std::move(path)), clock_(std::move(clock)) {}

    bool open(int index) override {
        failure_.clear();
        if (index != kCaptureFileDeviceIndex) {
            return false;
        }
        // FFmpeg opens the file by its name, and would wait for good on a pipe with no writer:
        // only a regular file is handed on.
        auto checked = RegularFile::open(path_, std::numeric_limits<qint64>::max());
        if (const auto* refused = std::get_if<FileRefusal>(&checked)) {
            failure_ = refused->reason(false);
            return false;
        }
        if (!video_.open(local_path(path_), kFileBackend) || !video_.isOpened()) {
            return false;
        }
        const double fps = video_.get(cv::CAP_PROP_FPS);
        const bool usable = std::isfinite(fps) && fps >= kMinFps && fps <= kMaxFps;
        period_ = 1.0 / (usable ? fps : kFallbackFps);
        frame_size_ = QSize(static_cast<int>(video_.get(cv::CAP_PROP_FRAME_WIDTH)),
                            static_cast<int>(video_.get(cv::CAP_PROP_FRAME_HEIGHT)));
        next_due_.reset();
        return true;
    }

    void set_frame_size(int /*width*/, int /*height*/) override {
        // A file has the one size it was recorded in.
    }

    bool read(cv::Mat& frame) override {
        if (!video_.isOpened()) {
            return false;
        }
        // Frame n is due at start + n periods; after a stall the schedule starts again rather
        // than bursting, and no wait is longer than one period.
        const double now = clock_->monotonic_seconds();
        if (!next_due_ || *next_due_ < now - period_ || *next_due_ > now + period_) {
            next_due_ = now;
        }
        clock_->sleep_until(*next_due_);
        *next_due_ += period_;

        if (video_.read(frame) && !frame.empty()) {
            return true;
        }
        // The end of the file: play it again from its first frame.
        video_.set(cv::CAP_PROP_POS_FRAMES, 0);
        return video_.read(frame) && !frame.empty();
    }

    void release() override { video_.release(); }

    QString open_failure() const override { return failure_; }

    QSize frame_size() const override { return frame_size_; }
    double frame_period() const override { return period_; }

private:
    QString path_;
    std::shared_ptr<Clock> clock_;
    cv::VideoCapture video_;
    double period_ = 1.0 / kFallbackFps;
    QSize frame_size_;
    std::optional<double> next_due_;  // monotonic seconds at which the next frame is due
    QString failure_;                 // why the last open() refused the file
};

}  // namespace

}  // namespace lumora

// Both return a new source that the caller owns, or null; no exception leaves the module.
LUMORA_CAPTURE_MODULE_EXPORT lumora::CaptureSource* lumora_make_opencv_capture_source() noexcept {
    try {
        return new lumora::OpenCvCaptureSource();
    } catch (...) {
        return nullptr;
    }
}

LUMORA_CAPTURE_MODULE_EXPORT lumora::CaptureFileSource* lumora_make_capture_file_source(
    const QString& path, const std::shared_ptr<lumora::Clock>& clock) noexcept {
    try {
        return new lumora::VideoFileCaptureSource(path, clock);
    } catch (...) {
        return nullptr;
    }
}

// The loader casts the looked-up addresses to these types.
static_assert(std::is_same_v<decltype(&lumora_make_opencv_capture_source),
                             lumora::MakeOpenCvCaptureSourceFunction>);
static_assert(std::is_same_v<decltype(&lumora_make_capture_file_source),
                             lumora::MakeCaptureFileSourceFunction>);
