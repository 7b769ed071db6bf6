#pragma once

#include <QString>
#include <chrono>
#include <string>

#include "platform/virtual_camera_output.h"

namespace lumora {

// The file back-end's name in error texts and in VirtualCameraError::backends().
inline constexpr char kFileBackendName[] = "YUV4MPEG2 file";

// True when `path` names the file that the descriptor `fd` has open (by any name: /dev/stdout
// for standard output, a link, the same pipe). False when either cannot be examined.
bool names_file_open_as(const QString& path, int fd);

// How long the file back-end waits on a pipe before it reports the output as failed, and how
// often a wait looks at the owner's keep-waiting check (which bounds how late a stop is seen).
struct FileSinkLimits {
    // open(): the path is a pipe that no program reads yet.
    std::chrono::milliseconds reader_wait{10000};
    // write_rgb(): the reading program takes no byte for this long.
    std::chrono::milliseconds stall_limit{5000};
    std::chrono::milliseconds slice{20};
};

// Writes the frames as a YUV4MPEG2 stream (4:2:0, progressive, square pixels) that common video
// players open: for checking the output by hand and for measuring the worker without a device.
// An existing file is replaced; /dev/null serves to measure the cost of sending. The path may
// also name a pipe or standard output (/dev/stdout) that another program reads.
//
// No step blocks without limit: the file is opened and written without blocking, every wait
// polls in slices of limits.slice and ends when the keep-waiting check says so or the limit has
// passed. A reader that goes away ends the output with an error (EPIPE), never the process: the
// writing thread holds SIGPIPE blocked around each write and takes back the signal that write
// raised.
class Yuv4mpegFileBackend final : public VirtualCameraBackend {
public:
    explicit Yuv4mpegFileBackend(QString path, FileSinkLimits limits = {});
    ~Yuv4mpegFileBackend() override;

    QString name() const override { return QLatin1String(kFileBackendName); }
    void open(int width, int height, int fps) override;
    void write_rgb(const cv::Mat& frame) override;
    void write_again(const cv::Mat& frame) override;
    void write_changed(const cv::Mat& frame, const std::vector<cv::Rect>& changed) override;
    void close() override;

    // The stream header for these values, e.g. "YUV4MPEG2 W1280 H720 F25:1 Ip A1:1 C420\n".
    static std::string stream_header(int width, int height, int fps);

private:
    // False when the owner stopped before every byte was written.
    bool write_all(const void* data, std::size_t size);

    QString path_;
    FileSinkLimits limits_;
    int fd_ = -1;
    cv::Mat i420_;
};

}  // namespace lumora
