#pragma once

#include <linux/videodev2.h>

#include <QString>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/virtual_camera_output.h"

namespace lumora {

// The system calls the v4l2loopback back-end makes, so that tests can play a device without the
// kernel module. Each behaves like its POSIX namesake: on failure it returns -1 and sets errno.
class DeviceIo {
public:
    virtual ~DeviceIo() = default;
    virtual int open(const std::string& path, int flags) = 0;
    virtual int ioctl(int fd, unsigned long request, void* argument) = 0;
    virtual long write(int fd, const void* data, std::size_t size) = 0;
    virtual void close(int fd) = 0;
};

// The real system calls.
std::shared_ptr<DeviceIo> posix_device_io();

// The capabilities a V4L2 node announces for itself: its device_caps where the driver fills
// them in, otherwise the capabilities of the whole device.
std::uint32_t announced_capabilities(const v4l2_capability& capability);

// True when the capabilities are those of a v4l2loopback device that accepts video output now.
// With exclusive_caps=1 the module offers output only while no other program is sending.
bool is_loopback_output(const v4l2_capability& capability);

// The output format the back-end asks for: I420 (V4L2_PIX_FMT_YUV420), progressive, planes
// packed without row padding, and the colour encoding the conversion produces declared
// explicitly: SMPTE 170M (BT.601) with limited-range quantisation.
v4l2_format i420_output_format(int width, int height);

// Empty when the driver's answer lets the back-end write frames of the size and layout it asked
// for; otherwise a text naming both, e.g. "asked for 1280x720 YU12 progressive, the device
// keeps 640x480 YUYV progressive". Width, height, pixel format and field must be the asked
// ones and bytesperline the asked one or 0 ("derived"); sizeimage may be 0 or anything from
// the asked size up, since drivers may round the buffer up to whole pages while each write
// still carries exactly one unpadded frame.
std::string format_difference(const v4l2_format& asked, const v4l2_format& returned);

// The loopback device that this process last sent frames to, shared by its back-ends: a new
// output size opens the virtual camera anew, and it must stay on the device that meeting apps
// already watch rather than move on when that one refuses. Thread-safe.
class LastLoopbackDevice {
public:
    std::string path() const;  // empty when none has opened yet
    void remember(const std::string& path);

private:
    mutable std::mutex mutex_;
    std::string path_;
};

// The one that every back-end of the process shares by default.
std::shared_ptr<LastLoopbackDevice> process_last_loopback_device();

// Sends frames to a v4l2loopback device, converted to I420 (what browsers' camera code asks
// for first; many programs refuse RGB24). The first open in a process takes the first device
// that accepts output in the asked format, passing over those that another program holds;
// later opens stay on the device last sent to and report its refusal. Linux only.
class V4l2LoopbackBackend final : public VirtualCameraBackend {
public:
    // device_directory: where the /videoN nodes (N = 0 to 99) are looked for.
    explicit V4l2LoopbackBackend(
        QString device_directory = QStringLiteral("/dev"),
        std::shared_ptr<DeviceIo> io = posix_device_io(),
        std::shared_ptr<LastLoopbackDevice> last_device = process_last_loopback_device());
    ~V4l2LoopbackBackend() override;

    QString name() const override { return QStringLiteral("v4l2loopback"); }
    // Fails with a reason that says what to do for each of: no device (the module is not
    // loaded), no permission (the user is not in the "video" group), a device open in too
    // many programs, a device without output (another program sends, or a stuck state that
    // needs a module reload), a format or size kept by a program that uses the camera, and a
    // format or frame rate refused.
    void open(int width, int height, int fps) override;
    // Writes each frame whole, exactly width * height * 3 / 2 bytes, with one write() (a
    // v4l2loopback write is one frame), repeated only when a signal interrupted it.
    void write_rgb(const cv::Mat& frame) override;
    void write_again(const cv::Mat& frame) override;
    void write_changed(const cv::Mat& frame, const std::vector<cv::Rect>& changed) override;
    // Ends streaming if open() started it, then closes the device.
    void close() override;
    // After open(): advice when the device announces capture and output at once (the module
    // was loaded without exclusive_caps=1), which Chromium-based programs do not list.
    QString warning() const override { return warning_; }

    // The device in use, e.g. "/dev/video4"; empty when not open.
    QString device_path() const { return device_path_; }

private:
    enum class Outcome { opened, absent, denied, refused, not_loopback };
    struct Attempt {
        Outcome outcome;
        std::string reason;  // why a device that is there refused, for Outcome::refused
    };
    Attempt try_device(const std::string& path, int width, int height, int fps);
    void configure(int fd, const std::string& path, int width, int height, int fps);

    QString device_directory_;
    std::shared_ptr<DeviceIo> io_;
    std::shared_ptr<LastLoopbackDevice> last_device_;
    int fd_ = -1;
    bool streaming_ = false;  // STREAMON succeeded on fd_, so close() sends STREAMOFF
    QString device_path_;
    QString warning_;
    cv::Mat i420_;
};

}  // namespace lumora
