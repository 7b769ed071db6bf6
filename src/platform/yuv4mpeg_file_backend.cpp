#include "platform/yuv4mpeg_file_backend.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/i420.h"

namespace lumora {
namespace {

constexpr char kFrameMarker[] = "FRAME\n";

// Writes all bytes, continuing after partial writes and signals; a file has no frame boundary
// that a partial write could break.
void write_all(int fd, const void* data, std::size_t size, const QString& path) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::runtime_error("cannot write to " + path.toStdString() + ": " +
                                     std::strerror(errno));
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
}

}  // namespace

Yuv4mpegFileBackend::Yuv4mpegFileBackend(QString path) : path_(std::move(path)) {}

Yuv4mpegFileBackend::~Yuv4mpegFileBackend() {
    close();
}

std::string Yuv4mpegFileBackend::stream_header(int width, int height, int fps) {
    return "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) + " F" +
           std::to_string(fps) + ":1 Ip A1:1 C420\n";
}

void Yuv4mpegFileBackend::open(int width, int height, int fps) {
    const QByteArray native = path_.toLocal8Bit();
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        throw std::runtime_error("cannot open " + path_.toStdString() + ": " +
                                 std::strerror(errno));
    }
    try {
        const std::string header = stream_header(width, height, fps);
        write_all(fd, header.data(), header.size(), path_);
    } catch (...) {
        ::close(fd);
        throw;
    }
    fd_ = fd;
}

void Yuv4mpegFileBackend::write_rgb(const cv::Mat& frame) {
    rgb_to_i420(frame, i420_);
    write_again(frame);
}

// The I420 frame that the last write_rgb made, once more.
void Yuv4mpegFileBackend::write_again(const cv::Mat& /*frame*/) {
    write_all(fd_, kFrameMarker, sizeof(kFrameMarker) - 1, path_);
    write_all(fd_, i420_.data, i420_.total() * i420_.elemSize(), path_);
}

void Yuv4mpegFileBackend::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

}  // namespace lumora
