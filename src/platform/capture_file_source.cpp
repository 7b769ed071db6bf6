#include "platform/capture_file_source.h"

#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <stdexcept>

#include <opencv2/videoio.hpp>

namespace lumora {

namespace {

constexpr char kEnvironmentVariable[] = "LUMORA_CAPTURE_FILE";
// FFmpeg reads the name as a file. Other back-ends would read it as a GStreamer pipeline or an
// image sequence pattern, which would let the name decide what runs.
constexpr int kFileBackend = cv::CAP_FFMPEG;

std::string local_path(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

class CaptureFileLister final : public VideoDeviceLister {
public:
    CaptureFileLister(std::unique_ptr<VideoDeviceLister> inner, QString path)
        : inner_(std::move(inner)), path_(std::move(path)) {}

    QList<VideoInput> video_inputs() override {
        QList<VideoInput> inputs = inner_->video_inputs();
        VideoInput file;
        file.id = QByteArrayLiteral("lumora-capture-file");
        file.description = QStringLiteral("Capture file: ") + QFileInfo(path_).fileName();
        file.position = QStringLiteral("UnspecifiedPosition");
        file.frame_sizes = {capture_file_frame_size(path_)};
        file.capture_index = kCaptureFileDeviceIndex;
        inputs.append(std::move(file));
        return inputs;
    }

    bool capture_index_opens(int index) override { return inner_->capture_index_opens(index); }

private:
    std::unique_ptr<VideoDeviceLister> inner_;
    QString path_;
};

}  // namespace

struct CaptureFileSource::Capture {
    cv::VideoCapture video;
};

std::optional<QString> capture_file_from_environment() {
    const QString path = qEnvironmentVariable(kEnvironmentVariable);
    if (path.isEmpty()) {
        return std::nullopt;
    }
    return path;
}

QSize capture_file_frame_size(const QString& path) {
    cv::VideoCapture video;
    if (!QFileInfo(path).isFile() || !video.open(local_path(path), kFileBackend) ||
        !video.isOpened()) {
        throw std::runtime_error(QStringLiteral("The capture file does not open as a video: %1")
                                     .arg(path)
                                     .toStdString());
    }
    const QSize size(static_cast<int>(video.get(cv::CAP_PROP_FRAME_WIDTH)),
                     static_cast<int>(video.get(cv::CAP_PROP_FRAME_HEIGHT)));
    if (size.isEmpty()) {
        throw std::runtime_error(
            QStringLiteral("The capture file names no frame size: %1").arg(path).toStdString());
    }
    return size;
}

CaptureFileSource::CaptureFileSource(QString path, std::shared_ptr<Clock> clock)
    : path_(std::move(path)), clock_(std::move(clock)), capture_(std::make_unique<Capture>()) {}

CaptureFileSource::~CaptureFileSource() = default;

bool CaptureFileSource::open(int index) {
    if (index != kCaptureFileDeviceIndex || !QFileInfo(path_).isFile()) {
        return false;
    }
    if (!capture_->video.open(local_path(path_), kFileBackend) || !capture_->video.isOpened()) {
        return false;
    }
    const double fps = capture_->video.get(cv::CAP_PROP_FPS);
    const bool usable = std::isfinite(fps) && fps >= kMinFps && fps <= kMaxFps;
    period_ = 1.0 / (usable ? fps : kFallbackFps);
    next_due_.reset();
    return true;
}

void CaptureFileSource::set_frame_size(int /*width*/, int /*height*/) {
    // A file has the one size it was recorded in.
}

bool CaptureFileSource::read(cv::Mat& frame) {
    if (!capture_->video.isOpened()) {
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

    if (capture_->video.read(frame) && !frame.empty()) {
        return true;
    }
    // The end of the file: play it again from its first frame.
    capture_->video.set(cv::CAP_PROP_POS_FRAMES, 0);
    return capture_->video.read(frame) && !frame.empty();
}

void CaptureFileSource::release() {
    capture_->video.release();
}

std::unique_ptr<VideoDeviceLister> with_capture_file(std::unique_ptr<VideoDeviceLister> inner,
                                                     QString path) {
    return std::make_unique<CaptureFileLister>(std::move(inner), std::move(path));
}

}  // namespace lumora
