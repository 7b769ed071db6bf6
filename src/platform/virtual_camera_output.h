#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <opencv2/core/mat.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumora {

// A failure of the virtual camera's back-ends, while opening (every back-end tried) or while
// sending (the one in use). backends() names them, so that a report can give advice that fits.
class VirtualCameraError : public std::runtime_error {
public:
    VirtualCameraError(const std::string& what, QStringList backends)
        : std::runtime_error(what), backends_(std::move(backends)) {}
    const QStringList& backends() const { return backends_; }

private:
    QStringList backends_;
};

// The owner stopped the output while a back-end was still waiting to open (for example for a
// program to read a pipe). Not a failure: nothing was opened and nothing needs reporting.
class OutputStopped : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A back-end refused to begin a stream that its reader could not take: the place it writes to
// carries one stream that cannot start over (standard output, a terminal), and the stream there
// has another frame size or rate, or ended inside a frame. The open ends with it, trying no
// further back-end: a later one would send where that reader sees nothing, and no report would
// say why.
class StreamCannotStartOver : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One way of delivering frames to a virtual camera (v4l2loopback, a YUV4MPEG2 file, memory).
// Used from one thread at a time: the output worker's.
class VirtualCameraBackend {
public:
    virtual ~VirtualCameraBackend() = default;
    // Set before open(); called by a back-end from its own thread between the slices of a wait
    // (a pipe without a reader, a reader that does not keep up). While it returns false the
    // back-end gives up waiting: open() then throws OutputStopped, and the writes begin no new
    // frame (a back-end whose reader must see whole frames finishes the one it has begun, within
    // a limit of its own). Empty means always go on.
    void set_keep_waiting(std::function<bool()> keep_waiting) {
        keep_waiting_ = std::move(keep_waiting);
    }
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
    // As write_rgb, for a frame that differs from the frame of the last write (write_rgb,
    // write_changed) only inside the rectangles of `changed`, which may reach past the frame.
    // A back-end that keeps its conversion of the last frame converts only those parts.
    virtual void write_changed(const cv::Mat& frame, const std::vector<cv::Rect>& /*changed*/) {
        write_rgb(frame);
    }
    // Releases what open() acquired. Called once after each successful open(); does not throw.
    virtual void close() = 0;
    // After a successful open(): advice on a set-up that sends but that some programs will not
    // show (UTF-8), or empty.
    virtual QString warning() const { return {}; }

protected:
    bool keep_waiting() const { return !keep_waiting_ || keep_waiting_(); }

private:
    std::function<bool()> keep_waiting_;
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

    // Handed to every back-end (see VirtualCameraBackend::set_keep_waiting). Set before open().
    void set_keep_waiting(const std::function<bool()>& keep_waiting);

    // Throws VirtualCameraError when no back-end opens; its text lists every back-end tried,
    // one per line, with its reason. Throws OutputStopped, trying no further back-end, when the
    // owner stopped while one waited, and VirtualCameraError naming the back-end alone when it
    // threw StreamCannotStartOver. Also throws std::runtime_error for a size or rate that is
    // not positive, for an odd width or height (4:2:0 output needs even sizes) and when already
    // open.
    void open(int width, int height, int fps);
    // frame: height x width x 3 8-bit values (R, G, B) of the opened size, continuous or not.
    // Checks the element type first, then the shape, and throws std::runtime_error naming the
    // expected and the actual value when one differs; throws too when the camera is not open.
    // A back-end that fails to send throws VirtualCameraError naming it.
    void send(const cv::Mat& frame);
    // As send, with the caller's promise that frame differs from the frame of the last
    // successful send only inside the rectangles of `changed` (which may reach past the frame),
    // so that only those parts need converting. Without such a frame (none sent since opening,
    // or the last send failed) the promise means nothing and the frame is sent whole.
    void send(const cv::Mat& frame, const std::vector<cv::Rect>& changed);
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
    void send_checked(const cv::Mat& frame, const std::vector<cv::Rect>* changed);

    std::vector<std::unique_ptr<VirtualCameraBackend>> backends_;
    std::function<bool()> keep_waiting_;
    VirtualCameraBackend* open_backend_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    cv::Mat last_frame_;  // as handed to the back-end
};

// The back-ends of this platform in their fixed order: the YUV4MPEG2 file back-end first when
// the environment variable LUMORA_VCAM_FILE names a path, then v4l2loopback on Linux.
std::vector<std::unique_ptr<VirtualCameraBackend>> platform_backends();

// The path that LUMORA_VCAM_FILE names (see platform_backends), or empty.
QString virtual_camera_file();

}  // namespace lumora
