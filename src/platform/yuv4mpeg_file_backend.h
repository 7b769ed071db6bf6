#pragma once

#include <QString>
#include <string>

#include "platform/virtual_camera_output.h"

namespace lumora {

// Writes the frames as a YUV4MPEG2 stream (4:2:0, progressive, square pixels) that common video
// players open: for checking the output by hand and for measuring the worker without a device.
// An existing file is replaced; /dev/null serves to measure the cost of sending.
class Yuv4mpegFileBackend final : public VirtualCameraBackend {
public:
    explicit Yuv4mpegFileBackend(QString path);
    ~Yuv4mpegFileBackend() override;

    QString name() const override { return QStringLiteral("YUV4MPEG2 file"); }
    void open(int width, int height, int fps) override;
    void write_rgb(const cv::Mat& frame) override;
    void write_again(const cv::Mat& frame) override;
    void close() override;

    // The stream header for these values, e.g. "YUV4MPEG2 W1280 H720 F25:1 Ip A1:1 C420\n".
    static std::string stream_header(int width, int height, int fps);

private:
    QString path_;
    int fd_ = -1;
    cv::Mat i420_;
};

}  // namespace lumora
