#include "platform/yuv4mpeg_file_backend.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/inotify.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include "platform/i420.h"

namespace lumora {
namespace {

constexpr char kFrameMarker[] = "FRAME\n";
constexpr std::size_t kFrameMarkerSize = sizeof(kFrameMarker) - 1;

using SteadyTime = std::chrono::steady_clock;

std::string seconds_text(std::chrono::milliseconds duration) {
    const long long ms = duration.count();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

std::string size_text(int width, int height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

// What the process knows of a pipe or device that its back-ends wrote: such a stream, or its
// reader, outlives the back-end that wrote it.
struct StreamRecord {
    bool open = false;  // a back-end writes it now
    // A stream that outlives the back-end: its frame size and rate, 0 before its header went out,
    // and whether it ends on a frame boundary.
    int width = 0;
    int height = 0;
    int fps = 0;
    bool whole = true;
    // And a descriptor of it, held from its header on for the process's life: the stream is not
    // to end, and the file must stay the one recorded (the number of a terminal, the inode of a
    // pipe are given out again once nothing holds them). Owned by the record.
    int held = -1;
    // A pipe whose stream ended on close: becomes readable once the program that read that stream
    // has let go of the pipe; -1 when none is awaited. Owned by the record.
    int reader_watch = -1;
};

// The records of every back-end of the process, by the file's (device, inode).
struct StreamRegistry {
    std::mutex mutex;
    std::map<std::pair<dev_t, ino_t>, StreamRecord> records;  // under mutex
};

StreamRegistry& streams() {
    static StreamRegistry registry;
    return registry;
}

sigset_t sigpipe_set() {
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    return pipe_signal;
}

// Takes back a SIGPIPE pending for this thread, which a write into a pipe without a reader
// raised while the signal was blocked: unblocked, it would end the process.
void take_back_sigpipe() {
    sigset_t pending;
    sigemptyset(&pending);
    if (sigpending(&pending) != 0 || sigismember(&pending, SIGPIPE) != 1) {
        return;
    }
    const sigset_t pipe_signal = sigpipe_set();
    const timespec no_wait{0, 0};
    while (sigtimedwait(&pipe_signal, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
}

// The descriptor of this process that `path` names through /dev/fd/N or /proc/self/fd/N, or
// through links to one (/dev/stdout), or -1.
int descriptor_named_by(const QByteArray& path) {
    const std::string own_descriptors = "/proc/" + std::to_string(::getpid()) + "/fd";
    std::string name = path.toStdString();
    for (int links = 0; links < 8; ++links) {
        const std::size_t slash = name.rfind('/');
        if (slash != std::string::npos && slash > 0) {
            char* folder = ::realpath(name.substr(0, slash).c_str(), nullptr);
            const bool in_descriptors = folder != nullptr && (own_descriptors == folder ||
                                                              std::strcmp(folder, "/dev/fd") == 0);
            std::free(folder);
            char* end = nullptr;
            const long fd = std::strtol(name.c_str() + slash + 1, &end, 10);
            if (in_descriptors && end != name.c_str() + slash + 1 && *end == '\0') {
                return static_cast<int>(fd);
            }
        }
        char target[4096];
        const ssize_t length = ::readlink(name.c_str(), target, sizeof(target) - 1);
        if (length <= 0) {
            return -1;
        }
        target[length] = '\0';
        name = target[0] == '/' || slash == std::string::npos ? std::string(target)
                                                              : name.substr(0, slash + 1) + target;
    }
    return -1;
}

// True when the descriptor `fd` of this process is open on the file `file` and may write it.
bool writes_file(int fd, const struct stat& file) {
    struct stat open_file {};
    if (fd < 0 || ::fstat(fd, &open_file) != 0 || open_file.st_dev != file.st_dev ||
        open_file.st_ino != file.st_ino) {
        return false;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
}

// True when a descriptor of this process other than `own` may write the file `opened`: a
// standard one (standard output), or the one that `path` names (an inherited descriptor).
// Closing `own` then ends nothing for the reader. Only those are looked at: other threads open
// and close the rest at any time.
bool written_elsewhere(int own, const struct stat& opened, const QByteArray& path) {
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO, descriptor_named_by(path)}) {
        if (fd != own && writes_file(fd, opened)) {
            return true;
        }
    }
    return false;
}

bool is_null_device(const struct stat& file) {
    struct stat null_device {};
    return S_ISCHR(file.st_mode) && ::stat("/dev/null", &null_device) == 0 &&
           file.st_rdev == null_device.st_rdev;
}

// A watch that becomes readable when a program that reads the pipe at `path` lets go of it, or
// -1 when none reads the pipe that `fd` writes (or this system cannot watch). Made before fd is
// closed, so that no such close is missed.
int watch_for_reader_close(const QByteArray& path, int fd) {
#ifdef __linux__
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch < 0) {
        return -1;
    }
    pollfd readers{fd, POLLOUT, 0};  // POLLERR: no program reads the pipe
    if (::inotify_add_watch(watch, path.constData(), IN_CLOSE_NOWRITE) >= 0 &&
        ::poll(&readers, 1, 0) >= 0 && (readers.revents & POLLERR) == 0) {
        return watch;
    }
    ::close(watch);
#else
    (void)path;
    (void)fd;
#endif
    return -1;
}

// Lets the pipe that fd writes hold up to `wanted` bytes, at most 1 MiB (what Linux lets any
// process give a pipe by default): each write then hands the kernel that much, and the writer
// wakes that much less often than with the 64 KiB a pipe holds at first. Never made smaller.
void enlarge_pipe(int fd, std::size_t wanted) {
#ifdef F_SETPIPE_SZ
    constexpr std::size_t most = std::size_t{1} << 20;
    const int current = ::fcntl(fd, F_GETPIPE_SZ);
    std::size_t size = 4096;
    while (size < wanted && size < most) {
        size *= 2;
    }
    for (; current > 0 && size > static_cast<std::size_t>(current); size /= 2) {
        if (::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(size)) >= 0) {
            return;
        }
    }
#else
    (void)fd;
    (void)wanted;
#endif
}

bool is_readable(int fd) {
    pollfd ready{fd, POLLIN, 0};
    return ::poll(&ready, 1, 0) > 0;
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

bool names_null_device(const QString& path) {
    struct stat named {};
    return !path.isEmpty() && ::stat(path.toLocal8Bit().constData(), &named) == 0 &&
           is_null_device(named);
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
    frame_record_.assign(kFrameMarkerSize + i420_frame_size(width, height), 0);
    std::memcpy(frame_record_.data(), kFrameMarker, kFrameMarkerSize);
    i420_ = cv::Mat(height * 3 / 2, width, CV_8UC1, frame_record_.data() + kFrameMarkerSize);
    wait_for_earlier_stream();
    fd_ = open_path();
    // Blocked once for the stream rather than around each write: a write into a pipe whose
    // reader has gone then fails with EPIPE, and the signal it raised waits to be taken back.
    const sigset_t pipe_signal = sigpipe_set();
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
    unblock_sigpipe_ = sigismember(&previous, SIGPIPE) == 0;
    opener_ = pthread_self();
    try {
        begin_stream(width, height, fps);
    } catch (...) {
        close();
        throw;
    }
}

void Yuv4mpegFileBackend::wait_for_earlier_stream() {
    struct stat named {};
    if (::stat(path_.toLocal8Bit().constData(), &named) != 0 || S_ISREG(named.st_mode)) {
        return;
    }
    const std::pair id{named.st_dev, named.st_ino};
    const auto give_up = SteadyTime::now() + limits_.reader_wait;
    StreamRegistry& registry = streams();
    for (;;) {
        bool earlier_writer = false;
        {
            std::lock_guard lock(registry.mutex);
            const auto found = registry.records.find(id);
            if (found == registry.records.end()) {
                return;
            }
            StreamRecord& record = found->second;
            if (record.reader_watch >= 0 && is_readable(record.reader_watch)) {
                ::close(record.reader_watch);
                record.reader_watch = -1;
            }
            if (!record.open && record.reader_watch < 0) {
                return;
            }
            earlier_writer = record.open;
        }
        const std::string awaited = earlier_writer
                                        ? "an earlier output to stop writing " + path_.toStdString()
                                        : "the program that read the last stream from " +
                                              path_.toStdString() + " to let go of it";
        if (!keep_waiting()) {
            throw OutputStopped("stopped while waiting for " + awaited);
        }
        if (SteadyTime::now() >= give_up) {
            throw std::runtime_error("waited " + seconds_text(limits_.reader_wait) + " for " +
                                     awaited + ", in vain");
        }
        std::this_thread::sleep_for(limits_.slice);
    }
}

int Yuv4mpegFileBackend::open_path() {
    const QByteArray native = path_.toLocal8Bit();
    const auto give_up = SteadyTime::now() + limits_.reader_wait;
    for (;;) {
        // A stopped output opens nothing: it would begin a stream for a reader (an empty one) or
        // empty a regular file.
        if (!keep_waiting()) {
            throw OutputStopped("stopped before " + path_.toStdString() + " was opened");
        }
        // Without O_NONBLOCK, opening a pipe that no program reads blocks until one does; without
        // O_NOCTTY, a terminal could become the controlling terminal of the process.
        const int fd =
            ::open(native.constData(),
                   O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
        if (fd >= 0) {
            return fd;
        }
        if (errno == EINTR) {
            continue;
        }
        const int open_error = errno;
        struct stat named {};
        const bool found = ::stat(native.constData(), &named) == 0;
        if (open_error == ENXIO && found && S_ISSOCK(named.st_mode)) {
            // Standard output handed over as a socket (a parent that reads it through a socket
            // pair), which Linux does not open again through /dev/stdout or /dev/fd/N: it is
            // written through a duplicate of this process's own descriptor. The duplicate shares
            // its file status flags with every process that holds the socket, so it is left
            // blocking and each write asks not to block instead.
            if (const int own = descriptor_named_by(native); writes_file(own, named)) {
                const int duplicate = ::fcntl(own, F_DUPFD_CLOEXEC, 0);
                if (duplicate < 0) {
                    throw std::runtime_error("cannot open " + path_.toStdString() + ": " +
                                             std::strerror(errno));
                }
                return duplicate;
            }
        }
        if (open_error != ENXIO || !found || !S_ISFIFO(named.st_mode)) {
            throw std::runtime_error("cannot open " + path_.toStdString() + ": " +
                                     std::strerror(open_error));
        }
        // A pipe with no reader yet.
        if (SteadyTime::now() >= give_up) {
            throw std::runtime_error("no program reads the pipe " + path_.toStdString() +
                                     " (waited " + seconds_text(limits_.reader_wait) + ")");
        }
        std::this_thread::sleep_for(limits_.slice);
    }
}

void Yuv4mpegFileBackend::begin_stream(int width, int height, int fps) {
    struct stat opened {};
    if (::fstat(fd_, &opened) != 0) {
        throw std::runtime_error("cannot examine " + path_.toStdString() + ": " +
                                 std::strerror(errno));
    }
    device_ = opened.st_dev;
    inode_ = opened.st_ino;
    pipe_ = S_ISFIFO(opened.st_mode);
    regular_ = S_ISREG(opened.st_mode);
    socket_ = S_ISSOCK(opened.st_mode);
    whole_end_ = 0;
    StreamKind kind = StreamKind::starts_over;
    if (pipe_) {
        enlarge_pipe(fd_, frame_record_.size());
        kind = written_elsewhere(fd_, opened, path_.toLocal8Bit()) ? StreamKind::one_stream
                                                                   : StreamKind::ends_on_close;
    } else if ((S_ISCHR(opened.st_mode) || S_ISSOCK(opened.st_mode)) && !is_null_device(opened)) {
        kind = StreamKind::one_stream;
    }
    bool goes_on = false;
    if (kind != StreamKind::starts_over) {
        StreamRegistry& registry = streams();
        std::lock_guard lock(registry.mutex);
        StreamRecord& record = registry.records[{opened.st_dev, opened.st_ino}];
        if (record.open) {
            throw std::runtime_error("an earlier output still writes " + path_.toStdString());
        }
        if (kind == StreamKind::one_stream && record.width != 0) {
            if (record.width != width || record.height != height || record.fps != fps) {
                throw StreamCannotStartOver(
                    "the program reading " + path_.toStdString() +
                    " cannot take a new frame size (" + size_text(width, height) + " after " +
                    size_text(record.width, record.height) + "): " + kStreamCannotStartOverThere);
            }
            if (!record.whole) {
                throw StreamCannotStartOver(
                    "the stream into " + path_.toStdString() +
                    " ended inside a frame: " + kStreamCannotStartOverThere);
            }
            goes_on = true;
        } else if (kind == StreamKind::one_stream) {
            record.width = width;
            record.height = height;
            record.fps = fps;
            record.whole = true;
            record.held = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
        }
        record.open = true;
        kind_ = kind;
    }
    try {
        // Checked once the stream is recorded: an open that a stop came right after is a stream
        // like any other (an empty one), and the next open waits for its reader to let go.
        if (!keep_waiting()) {
            throw OutputStopped("stopped before the stream header went to " + path_.toStdString());
        }
        if (goes_on) {
            return;
        }
        const std::string header = stream_header(width, height, fps);
        write_whole(reinterpret_cast<const unsigned char*>(header.data()), header.size());
    } catch (...) {
        if (kind_ == StreamKind::one_stream && !goes_on && !cut_) {
            // Nothing went out: the next open begins the stream.
            StreamRegistry& registry = streams();
            std::lock_guard lock(registry.mutex);
            StreamRecord& record = registry.records[{device_, inode_}];
            record.width = 0;
            if (record.held >= 0) {
                ::close(record.held);
                record.held = -1;
            }
        }
        throw;
    }
}

void Yuv4mpegFileBackend::write_rgb(const cv::Mat& frame) {
    rgb_to_i420(frame, i420_);
    send_frame();
}

void Yuv4mpegFileBackend::write_changed(const cv::Mat& frame,
                                        const std::vector<cv::Rect>& changed) {
    update_i420(frame, changed, i420_);
    send_frame();
}

// The I420 frame that the last write_rgb made, once more.
void Yuv4mpegFileBackend::write_again(const cv::Mat& /*frame*/) {
    send_frame();
}

void Yuv4mpegFileBackend::send_frame() {
    if (i420_.data != frame_record_.data() + kFrameMarkerSize) {
        // The conversion made a buffer of its own: the frame was not of the opened size.
        throw std::runtime_error("the frame is not of the size that " + path_.toStdString() +
                                 " was opened for");
    }
    // A stopped output begins no frame; one begun goes out whole (write_whole).
    if (keep_waiting()) {
        write_whole(frame_record_.data(), frame_record_.size());
    }
}

void Yuv4mpegFileBackend::close() {
    if (fd_ < 0) {
        return;
    }
    if (kind_ != StreamKind::starts_over) {
        const int watch = kind_ == StreamKind::ends_on_close
                              ? watch_for_reader_close(path_.toLocal8Bit(), fd_)
                              : -1;
        StreamRegistry& registry = streams();
        std::lock_guard lock(registry.mutex);
        StreamRecord& record = registry.records[{device_, inode_}];
        record.open = false;
        record.whole = record.whole && !cut_;
        if (record.reader_watch >= 0) {
            ::close(record.reader_watch);
        }
        record.reader_watch = watch;
    }
    ::close(fd_);
    fd_ = -1;
    kind_ = StreamKind::starts_over;
    cut_ = false;
    restore_sigpipe();
}

void Yuv4mpegFileBackend::restore_sigpipe() {
    if (unblock_sigpipe_ && pthread_equal(opener_, pthread_self()) != 0) {
        take_back_sigpipe();
        const sigset_t pipe_signal = sigpipe_set();
        pthread_sigmask(SIG_UNBLOCK, &pipe_signal, nullptr);
    }
    unblock_sigpipe_ = false;
}

// One write() per attempt of all that is left, so that the kernel takes what the file holds;
// a pipe that is full is waited on in slices. A regular file is always ready, so only a pipe
// (or a terminal) makes it wait.
void Yuv4mpegFileBackend::write_whole(const unsigned char* data, std::size_t size) {
    const int slice_ms = static_cast<int>(limits_.slice.count());
    std::size_t done = 0;
    auto progressed = SteadyTime::now();
    std::optional<SteadyTime::time_point> stop_limit;  // set once a stop is seen
    int queued = -1;  // bytes in the pipe when last looked; -1 since the last write
    const auto give_up = [&](const std::string& reason) {
        cut_ = cut_ || done > 0;
        // A file that can take no more (a full disk, a size limit) keeps whole frames, so that
        // a player reads it to its end.
        if (regular_ && ::ftruncate(fd_, whole_end_) == 0) {
            ::lseek(fd_, whole_end_, SEEK_SET);
        }
        throw std::runtime_error(reason);
    };
    for (;;) {
        // MSG_NOSIGNAL: a socket's reader that has gone raises no SIGPIPE, only EPIPE.
        const ssize_t written =
            socket_ ? ::send(fd_, data + done, size - done, MSG_DONTWAIT | MSG_NOSIGNAL)
                    : ::write(fd_, data + done, size - done);
        if (written > 0) {
            done += static_cast<std::size_t>(written);
            if (done == size) {
                whole_end_ += static_cast<off_t>(size);
                return;
            }
            progressed = SteadyTime::now();
            queued = -1;
        } else if (written < 0 && errno != EAGAIN && errno != EINTR) {
            const int write_error = errno;
            if (write_error == EPIPE) {
                if (unblock_sigpipe_) {
                    take_back_sigpipe();
                }
                give_up("the program reading " + path_.toStdString() +
                        " has closed it (broken pipe)");
            }
            give_up("cannot write to " + path_.toStdString() + ": " + std::strerror(write_error));
        }
        pollfd ready{fd_, POLLOUT, 0};
        const int polled = ::poll(&ready, 1, slice_ms);
        if (polled < 0 && errno != EINTR) {
            give_up("cannot write to " + path_.toStdString() + ": " + std::strerror(errno));
        }
        const auto now = SteadyTime::now();
        // A reader that takes less than the pipe frees for a write still takes: progress too.
        int now_queued = 0;
        if (polled == 0 && pipe_ && ::ioctl(fd_, FIONREAD, &now_queued) == 0) {
            if (queued >= 0 && now_queued < queued) {
                progressed = now;
            }
            queued = now_queued;
        }
        if (!stop_limit && !keep_waiting()) {
            stop_limit = now + limits_.stall_limit;
        }
        if (now - progressed >= limits_.stall_limit) {
            give_up("the program reading " + path_.toStdString() + " has taken nothing for " +
                    seconds_text(limits_.stall_limit));
        }
        if (stop_limit && now >= *stop_limit) {
            give_up("the program reading " + path_.toStdString() +
                    " did not take the rest of a frame within " +
                    seconds_text(limits_.stall_limit) + " of the stop");
        }
    }
}

}  // namespace lumora
