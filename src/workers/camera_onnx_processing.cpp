#include "workers/camera_onnx_processing.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QThread>

#include <algorithm>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "core/image_conversions.h"
#include "core/picture_file.h"
#include "workers/virtual_camera.h"

namespace lumora {

namespace {

// Information lines are off unless QT_LOGGING_RULES turns them on.
Q_LOGGING_CATEGORY(lcCapture, "lumora.capture", QtWarningMsg)

constexpr char kOpenFailure[] = "Fail to open camera";
constexpr char kUnsupportedFormat[] = "不支持的图像格式：必须是 RGB 或 RGBA";
// While backing off, the run flag is looked at this often.
constexpr double kBackoffSliceSeconds = 0.05;

// cv_image converted with `code` straight into the pixels of a new QImage of `format`.
QImage convert_into_qimage(const cv::Mat& cv_image, int code, QImage::Format format) {
    // cvtColor would give another depth a buffer of its own and leave the image unwritten.
    if (cv_image.depth() != CV_8U) {
        throw std::invalid_argument(kUnsupportedFormat);
    }
    QImage image(cv_image.cols, cv_image.rows, format);
    if (image.isNull()) {
        throw std::bad_alloc();
    }
    cv::Mat pixels(image.height(), image.width(), CV_8UC(image.depth() / 8), image.bits(),
                   static_cast<std::size_t>(image.bytesPerLine()));
    cv::cvtColor(cv_image, pixels, code);
    return image;
}

}  // namespace

CameraProcessing::CameraProcessing(int video_device, QSize resolution_dev, QString open_pphumanseg,
                                   QSize target_size, std::shared_ptr<ModelSession> sess,
                                   QString input_name, QString label_name, QObject* parent)
    : QObject(parent),
      settings_{video_device, resolution_dev, std::move(open_pphumanseg)},
      paddleseg_(target_size, std::move(sess), std::move(input_name), std::move(label_name)),
      source_factory_(&make_platform_capture_source),
      clock_(std::make_shared<SteadyClock>()) {}

CameraProcessing::~CameraProcessing() = default;

CaptureSettings CameraProcessing::settings() const {
    std::lock_guard lock(mutex_);
    return settings_;
}

void CameraProcessing::set_settings(const CaptureSettings& settings) {
    CaptureSettings copy = settings;  // copied outside the lock, swapped in under it
    std::lock_guard lock(mutex_);
    std::swap(settings_, copy);
}

QString CameraProcessing::last_error() const {
    std::lock_guard lock(mutex_);
    return last_error_;
}

void CameraProcessing::set_capture_source_factory(CaptureSourceFactory factory) {
    source_factory_ = std::move(factory);
}

void CameraProcessing::set_clock(std::shared_ptr<Clock> clock) {
    clock_ = std::move(clock);
}

void CameraProcessing::gate_frames_to_main_thread() {
    if (QCoreApplication* application = QCoreApplication::instance()) {
        frame_gate_.reset(new PreviewGate);
        frame_gate_->moveToThread(application->thread());
    }
}

void CameraProcessing::FrameGateDeleter::operator()(PreviewGate* gate) const {
    // A QObject is deleted in its own thread; from elsewhere its event loop does it.
    if (gate->thread() == QThread::currentThread()) {
        delete gate;
    } else {
        gate->deleteLater();
    }
}

void CameraProcessing::start_video_capture() {
    video_capture_is_running_ = true;
}
void CameraProcessing::stop_video_capture() {
    video_capture_is_running_ = false;
}
void CameraProcessing::start_video_capture_device() {
    video_capture_device_is_running_ = true;
}
void CameraProcessing::stop_video_capture_device() {
    video_capture_device_is_running_ = false;
}

void CameraProcessing::seg_camera() {
    try {
        run_passes();
        emit signal(false, false, QImage());
    } catch (const std::exception& e) {  // cv::Exception included
        end_with_error(QString::fromUtf8(e.what()));
    } catch (...) {
        end_with_error(QStringLiteral("Unknown error in the capture worker"));
    }
}

void CameraProcessing::run_passes() {
    while (video_capture_is_running_) {
        std::unique_ptr<CaptureSource> source = source_factory_();
        video_capture_device_is_running_ = true;
        // A stop_video_capture + stop_video_capture_device that landed between the test above
        // and the re-arming would have its device stop overwritten; the run flag still shows it.
        if (!video_capture_is_running_) {
            break;
        }
        const CaptureSettings pass = settings();
        if (!source->open(pass.video_device)) {
            // A source that knows more than "it did not open" (a capture module that did not
            // load) has it said after the usual text.
            const QString why = source->open_failure();
            throw std::runtime_error(
                why.isEmpty()
                    ? std::string(kOpenFailure)
                    : QStringLiteral("%1: %2").arg(QLatin1String(kOpenFailure), why).toStdString());
        }
        // A device that names no frame size keeps its own.
        if (!pass.resolution_dev.isEmpty()) {
            source->set_frame_size(pass.resolution_dev.width(), pass.resolution_dev.height());
        }
        qCInfo(lcCapture) << "Input: camera";
        qCInfo(lcCapture) << "Create predictor...";
        qCInfo(lcCapture) << "Start predicting...";

        const PassEnd end = capture_pass(*source);
        emit signal(true, false, QImage());
        source->release();
        if (end == PassEnd::ReadFailed) {
            back_off_before_reopen();
        }
    }
}

CameraProcessing::PassEnd CameraProcessing::capture_pass(CaptureSource& source) {
    cv::Mat frame;
    while (video_capture_device_is_running_) {
        if (!source.read(frame) || frame.empty()) {
            return PassEnd::ReadFailed;
        }
        if (frame_gate_ && !frame_gate_->try_take()) {
            continue;  // the receiver still has an earlier frame to handle
        }
        emit signal(true, true, process_frame(frame));
        if (frame_gate_) {
            // Queued behind the frame's own delivery in the main thread's queue.
            QMetaObject::invokeMethod(frame_gate_.get(), "release", Qt::QueuedConnection);
        }
    }
    return PassEnd::DeviceStopped;
}

QImage CameraProcessing::process_frame(const cv::Mat& frame) {
    bool segment = false;
    {
        std::lock_guard lock(mutex_);
        segment = settings_.open_pphumanseg == QLatin1String("on");
    }
    if (segment) {
        return frame_to_qimage(paddleseg_.run(frame));
    }
    // The frame with an opaque alpha plane, converted in one step.
    return convert_into_qimage(frame, cv::COLOR_BGR2RGBA, QImage::Format_RGBA8888);
}

void CameraProcessing::back_off_before_reopen() {
    // A device that opens but gives no frame is retried a few times a second, not in a busy
    // loop; a stop ends the wait early.
    const double deadline = clock_->monotonic_seconds() + kReopenBackoffSeconds;
    while (video_capture_is_running_) {
        const double now = clock_->monotonic_seconds();
        if (now >= deadline) {
            break;
        }
        clock_->sleep_until(std::min(deadline, now + kBackoffSliceSeconds));
    }
}

void CameraProcessing::end_with_error(const QString& error) {
    video_capture_is_running_ = false;
    video_capture_device_is_running_ = false;
    {
        std::lock_guard lock(mutex_);
        last_error_ = error;
    }
    qCWarning(lcCapture).noquote() << "The capture worker stopped:" << error;
    try {
        emit error_signal(error);
        emit signal(false, false, QImage());
    } catch (...) {
        // A receiver connected directly threw; nothing may leave the slot.
    }
}

QImage CameraProcessing::frame_to_qimage(const cv::Mat& cv_image) {
    if (cv_image.depth() == CV_8U && cv_image.dims == 2 && !cv_image.empty()) {
        if (cv_image.channels() == 3) {
            return convert_into_qimage(cv_image, cv::COLOR_BGR2RGB, QImage::Format_RGB888);
        }
        if (cv_image.channels() == 4) {
            return convert_into_qimage(cv_image, cv::COLOR_BGRA2RGBA, QImage::Format_RGBA8888);
        }
    }
    throw std::invalid_argument(kUnsupportedFormat);
}

cv::Mat CameraProcessing::get_bg_img(const std::optional<QString>& bg_img_path,
                                     const std::array<int, 3>& img_shape) {
    if (!bg_img_path) {
        return cv::Mat::zeros(img_shape[0], img_shape[1], CV_8UC(img_shape[2]));
    }
    if (!QFileInfo::exists(*bg_img_path)) {
        throw std::runtime_error(
            QStringLiteral("The --bg_img_path is not existed: %1").arg(*bg_img_path).toStdString());
    }
    // Read like every other picture of Lumora, and handed on as 8-bit B,G,R, the order the
    // capture frames have. A file that exists but cannot be read gives an empty image.
    const PictureFile picture = read_picture_file(*bg_img_path);
    if (picture.image.isNull()) {
        return {};
    }
    // Through straight (not premultiplied) R,G,B,A, so that a translucent pixel keeps its colour
    // when its alpha is dropped.
    cv::Mat bgr;
    cv::cvtColor(qimage_to_image(picture.image.convertToFormat(QImage::Format_RGBA8888)), bgr,
                 cv::COLOR_RGBA2BGR);
    return bgr;
}

}  // namespace lumora
