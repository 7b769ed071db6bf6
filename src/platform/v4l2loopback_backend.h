#pragma once

#include <linux/videodev2.h>

#include <QString>
#include <cstddef>
#include <memory>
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

// True when the capabilities are those of a v4l2loopback device that accepts video output now.
// With exclusive_caps=1 the module offers output only while no other program is sending.
bool is_loopback_output(const v4l2_capability& capability);

// The output format the back-end asks for: I420 (V4L2_PIX_FMT_YUV420), progressive, planes
// packed without row padding, BT.601 limited range as the conversion produces it.
v4l2_format i420_output_format(int width, int height);

// Empty when the driver returned the format that was asked for; otherwise a text naming both,
// e.g. "asked for 1280x720 YU12 progressive, the device keeps 640x480 YUYV progressive".
std::string format_difference(const v4l2_format& asked, const v4l2_format& returned);

// Sends frames to the first v4l2loopback device that accepts output in the format it asks for
// (a device that another program sends to is passed over), converted to I420 (what
// browsers' camera code asks for first; many programs refuse RGB24). Linux only.
class V4l2LoopbackBackend final : public VirtualCameraBackend {
public:
    // device_directory: where the /videoN nodes (N = 0 to 99) are looked for.
    explicit V4l2LoopbackBackend(QString device_directory = QStringLiteral("/dev"),
                                 std::shared_ptr<DeviceIo> io = posix_device_io());
    ~V4l2LoopbackBackend() override;

    QString name() const override { return QStringLiteral("v4l2loopback"); }
    // Fails with a reason for each of: no device (the module is not loaded), no permission
    // (the user is not in the "video" group), a device busy with another program.
    void open(int width, int height, int fps) override;
    // Writes each frame whole with one write() (a v4l2loopback write is one frame), repeated
    // only when a signal interrupted it.
    void write_rgb(const cv::Mat& frame) override;
    void write_again(const cv::Mat& frame) override;
    void close() override;

    // The device in use, e.g. "/dev/video4"; empty when not open.
    QString device_path() const { return device_path_; }

private:
    void configure(int fd, const std::string& path, int width, int height, int fps);

    QString device_directory_;
    std::shared_ptr<DeviceIo> io_;
    int fd_ = -1;
    QString device_path_;
    cv::Mat i420_;
};

}  // namespace lumora
