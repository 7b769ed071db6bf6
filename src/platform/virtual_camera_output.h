#pragma once

#include <QString>
#include <memory>
#include <opencv2/core/mat.hpp>
#include <vector>

namespace lumora {

// One way of delivering frames to a virtual camera (v4l2loopback, a YUV4MPEG2 file, memory).
// Used from one thread at a time: the output worker's.
class VirtualCameraBackend {
public:
    virtual ~VirtualCameraBackend() = default;
    // Short name used in error texts, e.g. "v4l2loopback".
    virtual QString name() const = 0;
    // Opens for frames of width x height pixels declared at fps frames per second. Throws
    // std::runtime_error with the reason (UTF-8) when it cannot; it then holds nothing open.
    virtual void open(int width, int height, int fps) = 0;
    // frame: CV_8UC3, continuous, R,G,B, exactly the opened size (VirtualCamera checks this).
    // Returns without waiting for a frame period. Throws std::runtime_error on failure.
    virtual void write_rgb(const cv::Mat& frame) = 0;
    // Sends the frame of the last write_rgb once more: frame is that very frame, unchanged. A
    // back-end that keeps what it made of it (an I420 conversion) sends that again.
    virtual void write_again(const cv::Mat& frame) { write_rgb(frame); }
    // Releases what open() acquired. Called once after each successful open(); does not throw.
    virtual void close() = 0;
    // After a successful open(): advice on a set-up that sends but that some programs will not
    // show (UTF-8), or empty.
    virtual QString warning() const { return {}; }
};

// The virtual camera output: tries its back-ends in their fixed order and keeps the first that
// opens, checks every frame against the opened size, and closes exactly once (at the latest
// when destroyed). Not thread-safe: one thread owns it.
class VirtualCamera {
public:
    explicit VirtualCamera(std::vector<std::unique_ptr<VirtualCameraBackend>> backends);
    ~VirtualCamera();
    VirtualCamera(const VirtualCamera&) = delete;
    VirtualCamera& operator=(const VirtualCamera&) = delete;

    // Throws std::runtime_error when no back-end opens; its text lists every back-end tried,
    // one per line, with its reason. Also throws for a size or rate that is not positive, for
    // an odd width or height (4:2:0 output needs even sizes) and when already open.
    void open(int width, int height, int fps);
    // frame: height x width x 3 8-bit values (R, G, B) of the opened size, continuous or not.
    // Checks the element type first, then the shape, and throws std::runtime_error naming the
    // expected and the actual value when one differs; throws too when the camera is not open.
    void send(const cv::Mat& frame);
    // Sends the frame of the last successful send once more, without converting it again: the
    // caller's promise is that those pixels have not been written since. Throws when the camera
    // is not open or nothing has been sent since it opened.
    void send_again();
    // Releases the camera. A second call, or a call on a camera never opened, does nothing.
    void close();

    bool is_open() const { return open_backend_ != nullptr; }
    // Name of the back-end in use; empty when not open.
    QString backend_name() const;
    // The open back-end's advice (VirtualCameraBackend::warning); empty when not open.
    QString warning() const;

private:
    std::vector<std::unique_ptr<VirtualCameraBackend>> backends_;
    VirtualCameraBackend* open_backend_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    cv::Mat last_frame_;  // as handed to the back-end
};

// The back-ends of this platform in their fixed order: the YUV4MPEG2 file back-end first when
// the environment variable LUMORA_VCAM_FILE names a path, then v4l2loopback on Linux.
std::vector<std::unique_ptr<VirtualCameraBackend>> platform_backends();

}  // namespace lumora
