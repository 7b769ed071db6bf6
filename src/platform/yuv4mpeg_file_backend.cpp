#include "platform/yuv4mpeg_file_backend.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <thread>

#include "platform/i420.h"

namespace lumora {
namespace {

constexpr char kFrameMarker[] = "FRAME\n";

using SteadyTime = std::chrono::steady_clock;

std::string seconds_text(std::chrono::milliseconds duration) {
    const long long ms = duration.count();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// write() that cannot raise SIGPIPE for the process: SIGPIPE is blocked in this thread for the
// call, and a SIGPIPE that the call left pending for the thread is taken back before the mask is
// restored. errno is that of the write.
ssize_t write_without_sigpipe(int fd, const void* data, std::size_t size) {
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    const bool was_pending = sigismember(&pending, SIGPIPE) == 1;

    const ssize_t written = ::write(fd, data, size);
    const int write_error = errno;
    if (written < 0 && write_error == EPIPE && !was_pending) {
        const timespec no_wait{0, 0};
        while (sigtimedwait(&pipe_signal, nullptr, &no_wait) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = write_error;
    return written;
}

}  // namespace

bool names_file_open_as(const QString& path, int fd) {
    struct stat named {};
    struct stat open_file {};
    if (path.isEmpty() || ::stat(path.toLocal8Bit().constData(), &named) != 0 ||
        ::fstat(fd, &open_file) != 0) {
        return false;
    }
    return named.st_dev == open_file.st_dev && named.st_ino == open_file.st_ino;
}

Yuv4mpegFileBackend::Yuv4mpegFileBackend(QString path, FileSinkLimits limits)
    : path_(std::move(path)), limits_(limits) {}

Yuv4mpegFileBackend::~Yuv4mpegFileBackend() {
    close();
}

std::string Yuv4mpegFileBackend::stream_header(int width, int height, int fps) {
    return "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) + " F" +
           std::to_string(fps) + ":1 Ip A1:1 C420\n";
}

void Yuv4mpegFileBackend::open(int width, int height, int fps) {
    const QByteArray native = path_.toLocal8Bit();
    const auto give_up = SteadyTime::now() + limits_.reader_wait;
    int fd = -1;
    for (;;) {
        // Without O_NONBLOCK, opening a pipe that no program reads blocks until one does.
        fd =
            ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0644);
        if (fd >= 0) {
            break;
        }
        if (errno == EINTR) {
            continue;
        }
        const int open_error = errno;
        struct stat named {};
        const bool pipe = ::stat(native.constData(), &named) == 0 && S_ISFIFO(named.st_mode);
        if (open_error != ENXIO || !pipe) {
            throw std::runtime_error("cannot open " + path_.toStdString() + ": " +
                                     std::strerror(open_error));
        }
        // A pipe with no reader yet.
        if (!keep_waiting()) {
            throw OutputStopped("stopped while waiting for a program to read " +
                                path_.toStdString());
        }
        if (SteadyTime::now() >= give_up) {
            throw std::runtime_error("no program reads the pipe " + path_.toStdString() +
                                     " (waited " + seconds_text(limits_.reader_wait) + ")");
        }
        std::this_thread::sleep_for(limits_.slice);
    }
    fd_ = fd;
    try {
        const std::string header = stream_header(width, height, fps);
        if (!write_all(header.data(), header.size())) {
            throw OutputStopped("stopped while writing the stream header to " +
                                path_.toStdString());
        }
    } catch (...) {
        close();
        throw;
    }
}

void Yuv4mpegFileBackend::write_rgb(const cv::Mat& frame) {
    rgb_to_i420(frame, i420_);
    write_again(frame);
}

void Yuv4mpegFileBackend::write_changed(const cv::Mat& frame,
                                        const std::vector<cv::Rect>& changed) {
    update_i420(frame, changed, i420_);
    write_again(frame);
}

// The I420 frame that the last write_rgb made, once more.
void Yuv4mpegFileBackend::write_again(const cv::Mat& /*frame*/) {
    if (write_all(kFrameMarker, sizeof(kFrameMarker) - 1)) {
        write_all(i420_.data, i420_.total() * i420_.elemSize());
    }
}

void Yuv4mpegFileBackend::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

// Continues after partial writes and signals; a file has no frame boundary that a partial write
// could break. A regular file is always ready, so only a pipe (or a terminal) makes it wait.
bool Yuv4mpegFileBackend::write_all(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    auto stalled_since = SteadyTime::now();
    const int slice_ms = static_cast<int>(limits_.slice.count());
    while (size > 0) {
        if (!keep_waiting()) {
            return false;
        }
        pollfd ready{fd_, POLLOUT, 0};
        const int polled = ::poll(&ready, 1, slice_ms);
        if (polled < 0 && errno != EINTR) {
            throw std::runtime_error("cannot write to " + path_.toStdString() + ": " +
                                     std::strerror(errno));
        }
        if (polled <= 0) {
            if (SteadyTime::now() - stalled_since >= limits_.stall_limit) {
                throw std::runtime_error("the program reading " + path_.toStdString() +
                                         " has taken nothing for " +
                                         seconds_text(limits_.stall_limit));
            }
            continue;
        }
        const ssize_t written = write_without_sigpipe(fd_, bytes, size);
        if (written < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            if (errno == EPIPE) {
                throw std::runtime_error("the program reading " + path_.toStdString() +
                                         " has closed it (broken pipe)");
            }
            throw std::runtime_error("cannot write to " + path_.toStdString() + ": " +
                                     std::strerror(errno));
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
        stalled_since = SteadyTime::now();
    }
    return true;
}

}  // namespace lumora
