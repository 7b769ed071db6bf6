/*
 * Runs the virtual camera output over a fixed list of back-ends. open validates the size and rate,
 * then tries each back-end in order and keeps the first that opens, with the size that every later
 * frame must match. Each send checks the element type and shape, copies a non-continuous frame,
 * and picks between a whole write and a changed-region write depending on whether a previous send
 * succeeded. Errors a back-end throws while writing are rethrown as VirtualCameraError naming it.
 * close clears the open state before it closes the back-end.
 */
#include "platform/virtual_camera_output.h"

#include <QtGlobal>
#include <stdexcept>
#include <string>

#include "platform/yuv4mpeg_file_backend.h"
#ifdef __linux__
#include "platform/v4l2loopback_backend.h"
#endif

namespace lumora {
namespace {

// Gives error texts a readable element type; a depth outside the switch reads as its number, e.g.
// "type 7".
std::string depth_name(int depth) {
    switch (depth) {
        case CV_8U:
            return "8-bit unsigned";
        case CV_8S:
            return "8-bit signed";
        case CV_16U:
            return "16-bit unsigned";
        case CV_16S:
            return "16-bit signed";
        case CV_32S:
            return "32-bit signed";
        case CV_32F:
            return "32-bit float";
        case CV_64F:
            return "64-bit float";
        default:
            return "type " + std::to_string(depth);
    }
}

// Rows first, then columns, then channels, e.g. a 480-row, 640-column RGB frame gives "480x640x3";
// a three-dimensional 2x3x4 single-channel matrix gives "2x3x4x1".
std::string shape_text(const cv::Mat& frame) {
    if (frame.dims > 2) {
        std::string text;
        for (int i = 0; i < frame.dims; ++i) {
            text += (i == 0 ? "" : "x") + std::to_string(frame.size[i]);
        }
        return text + "x" + std::to_string(frame.channels());
    }
    return std::to_string(frame.rows) + "x" + std::to_string(frame.cols) + "x" +
           std::to_string(frame.channels());
}

// Runs one write of `backend`; an error of its own is reported as that back-end's failure.
template <typename Write>
void write_naming_backend(const VirtualCameraBackend& backend, Write&& write) {
    // A VirtualCameraError already names its back-ends and passes unchanged; any other
    // std::exception keeps its text and gains this back-end's name. Exceptions not derived from
    // std::exception pass through untouched.
    try {
        write();
    } catch (const VirtualCameraError&) {
        throw;
    } catch (const std::exception& error) {
        throw VirtualCameraError(error.what(), QStringList{backend.name()});
    }
}

}  // namespace

VirtualCamera::VirtualCamera(std::vector<std::unique_ptr<VirtualCameraBackend>> backends)
    : backends_(std::move(backends)) {}

VirtualCamera::~VirtualCamera() {
    try {
        close();
    } catch (...) {
        // A back-end that breaks its no-throw contract must not end the process from here.
    }
}

void VirtualCamera::set_keep_waiting(const std::function<bool()>& keep_waiting) {
    keep_waiting_ = keep_waiting;
    for (const auto& backend : backends_) {
        backend->set_keep_waiting(keep_waiting);
    }
}

void VirtualCamera::open(int width, int height, int fps) {
    // Checks run in this order, so a camera that is already open reports that before any complaint
    // about the size.
    if (is_open()) {
        throw std::runtime_error("the virtual camera is already open");
    }
    if (width <= 0 || height <= 0 || fps <= 0) {
        throw std::runtime_error("cannot open a virtual camera of " + std::to_string(width) + "x" +
                                 std::to_string(height) + " at " + std::to_string(fps) +
                                 " frames per second");
    }
    // I420 halves both dimensions for its colour planes, so e.g. 641x480 is refused here before
    // any back-end is tried.
    if (width % 2 != 0 || height % 2 != 0) {
        throw std::runtime_error("cannot open a virtual camera of " + std::to_string(width) + "x" +
                                 std::to_string(height) + ": width and height must be even");
    }
    if (backends_.empty()) {
        throw std::runtime_error("no virtual camera back-end exists on this platform");
    }
    // Each back-end that fails adds one line, e.g. "\n  v4l2loopback: <reason>", after the text
    // "no virtual camera could be opened:".
    std::string reasons;
    QStringList tried;
    for (const auto& backend : backends_) {
        try {
            backend->open(width, height, fps);
            // width_ and height_ are set only on success; send_checked compares every frame
            // against them.
            open_backend_ = backend.get();
            width_ = width;
            height_ = height;
            return;
        } catch (const OutputStopped&) {
            // A stop by the owner passes through as it is, and StreamCannotStartOver below ends
            // the loop naming only this back-end, so neither tries a later back-end.
            throw;
        } catch (const StreamCannotStartOver& error) {
            throw VirtualCameraError(error.what(), QStringList{backend->name()});
        } catch (const std::exception& error) {
            reasons += "\n  " + backend->name().toStdString() + ": " + error.what();
            tried << backend->name();
        }
        // Asked after each failed back-end, including the last, so a stop during the final attempt
        // ends in OutputStopped rather than in VirtualCameraError.
        if (keep_waiting_ && !keep_waiting_()) {
            throw OutputStopped("the output was stopped while the virtual camera was opening");
        }
    }
    throw VirtualCameraError("no virtual camera could be opened:" + reasons, tried);
}

void VirtualCamera::send(const cv::Mat& frame) {
    send_checked(frame, nullptr);
}

void VirtualCamera::send(const cv::Mat& frame, const std::vector<cv::Rect>& changed) {
    send_checked(frame, &changed);
}

void VirtualCamera::send_checked(const cv::Mat& frame, const std::vector<cv::Rect>* changed) {
    if (!is_open()) {
        throw std::runtime_error("the virtual camera is not open");
    }
    if (frame.depth() != CV_8U) {
        throw std::runtime_error(
            "virtual camera frame element type: expected 8-bit unsigned, got " +
            depth_name(frame.depth()));
    }
    if (frame.dims != 2 || frame.rows != height_ || frame.cols != width_ || frame.channels() != 3) {
        throw std::runtime_error("virtual camera frame shape: expected " + std::to_string(height_) +
                                 "x" + std::to_string(width_) + "x3, got " + shape_text(frame));
    }
    // Back-ends expect continuous data, so e.g. a region cut from a larger Mat is cloned first.
    const cv::Mat continuous = frame.isContinuous() ? frame : frame.clone();
    // The changed-region write is used only when a previous successful send left a frame; the
    // first send after open, or one after a failed send, writes the whole frame.
    const bool after_last = changed != nullptr && !last_frame_.empty();
    last_frame_.release();  // nothing to send again, nor to change, if this write fails
    write_naming_backend(*open_backend_, [&] {
        if (after_last) {
            open_backend_->write_changed(continuous, *changed);
        } else {
            open_backend_->write_rgb(continuous);
        }
    });
    // Kept only once the write returned; when no clone was made the Mat shares the caller's
    // pixels, which send_again's promise keeps unchanged.
    last_frame_ = continuous;
}

void VirtualCamera::send_again() {
    if (!is_open()) {
        throw std::runtime_error("the virtual camera is not open");
    }
    if (last_frame_.empty()) {
        throw std::runtime_error("the virtual camera has no frame to send again");
    }
    // Passes the kept frame, so a back-end that keeps its conversion can send it again without
    // converting.
    write_naming_backend(*open_backend_, [&] { open_backend_->write_again(last_frame_); });
}

void VirtualCamera::close() {
    if (open_backend_ == nullptr) {
        return;
    }
    // open_backend_ and last_frame_ are cleared before the back-end closes, so a second call
    // returns at once and the camera counts as closed whatever the back-end does.
    VirtualCameraBackend* backend = open_backend_;
    open_backend_ = nullptr;
    last_frame_.release();
    backend->close();
}

QString VirtualCamera::backend_name() const {
    return open_backend_ != nullptr ? open_backend_->name() : QString();
}

QString VirtualCamera::warning() const {
    return open_backend_ != nullptr ? open_backend_->warning() : QString();
}

std::vector<std::unique_ptr<VirtualCameraBackend>> platform_backends() {
    std::vector<std::unique_ptr<VirtualCameraBackend>> backends;
    const QString file = virtual_camera_file();
    if (!file.isEmpty()) {
        // Added first, so the file back-end is tried before v4l2loopback.
        backends.push_back(std::make_unique<Yuv4mpegFileBackend>(file));
    }
#ifdef __linux__
    backends.push_back(std::make_unique<V4l2LoopbackBackend>());
#endif
    return backends;
}

QString virtual_camera_file() {
    return qEnvironmentVariable("LUMORA_VCAM_FILE");
}

}  // namespace lumora
