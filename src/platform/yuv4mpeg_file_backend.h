#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <QString>
#include <chrono>
#include <string>
#include <vector>

#include "platform/virtual_camera_output.h"

namespace lumora {

// The file back-end's name in error texts and in VirtualCameraError::backends().
inline constexpr char kFileBackendName[] = "YUV4MPEG2 file";

// True when `path` names the file that the descriptor `fd` has open (by any name: /dev/stdout
// for standard output, a link, the same pipe). False when either cannot be examined.
bool names_file_open_as(const QString& path, int fd);

// True when `path` names the null device (by any name).
bool names_null_device(const QString& path);

// The words that end the error of a new stream refused where a stream cannot start over (see
// Yuv4mpegFileBackend), so that a report can give advice that fits.
inline constexpr char kStreamCannotStartOverThere[] = "a stream there cannot start over";

// How long the file back-end waits on a pipe before it reports the output as failed, and how
// often a wait looks at the owner's keep-waiting check (which bounds how late a stop is seen).
struct FileSinkLimits {
    // open(): the path is a pipe that no program reads yet, or the program that read the pipe's
    // last stream still holds it, or an earlier back-end of this process still writes it.
    std::chrono::milliseconds reader_wait{10000};
    // The writes: the reading program takes no byte for this long; and a frame begun before a
    // stop must have gone out this long after it.
    std::chrono::milliseconds stall_limit{5000};
    std::chrono::milliseconds slice{20};
};

// Writes the frames as a YUV4MPEG2 stream (4:2:0, progressive, square pixels) that common video
// players open: for checking the output by hand and for measuring the worker without a device.
// The path may name a regular file, a pipe, standard output (/dev/stdout) or a device. It may
// also name a socket that the process already holds as a descriptor (standard output given as
// a socket pair's end), which cannot be opened again: that descriptor is written through a
// duplicate of its own, without making it non-blocking for the processes that share it.
//
// A reader never meets a frame cut short by a stop nor a second header, so what an open begins
// depends on what the path names:
// - A regular file starts over: it is replaced by the new stream. So is /dev/null, which has no
//   reader.
// - A pipe that no other descriptor of this process writes (a named pipe): close() ends the
//   stream, and its reader reads to the end of it. An open of that pipe after a close first waits
//   until the program that read the ended stream has let go of the pipe (a reader that opens it
//   again then gets a new stream with its own header; the wait is watched on Linux only), then
//   for a reader, each within limits.reader_wait.
// - A stream that outlives the back-end, since a standard descriptor of this process (standard
//   output) or the one that the path names (an inherited /dev/fd/N) writes it too, or since it
//   is a device whose reader sees no end (a terminal), or since it is such a socket: it carries
//   one stream for the life of the process. An open at the frame size and rate of that stream
//   goes on with it, without a header; an open at another size, or after the stream ended inside
//   a frame, throws StreamCannotStartOver. Its close closes only the back-end's own descriptor.
//
// An output stopped before its open opens nothing. One whose open a stop came right after
// (the reader came in the same instant) ends the stream it began, empty, like any other.
//
// Frames go out whole: a write begun is finished after a stop (within limits.stall_limit of it)
// and none begins after it, so the stream ends on a frame boundary unless the reader stalls. A
// regular file that fails a write (a full disk) is cut back to its last whole frame.
//
// No step blocks without limit: the file is opened and written without blocking, every wait
// polls in slices of limits.slice and ends when the keep-waiting check says so or its limit has
// passed. A reader that goes away ends the output with an error (EPIPE), never the process:
// SIGPIPE is blocked in the thread that opens, from open() until close(), and the signal that a
// write into a pipe without a reader raised is taken back. open(), the writes and close() run on
// that one thread (the output worker's).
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
    // What an open begins, after what the path names (see the class comment).
    enum class StreamKind {
        starts_over,    // a regular file, /dev/null
        ends_on_close,  // a pipe that this back-end alone writes
        one_stream,     // a stream that outlives the back-end
    };

    // Waits until no earlier back-end of this process writes the path and the reader of a pipe's
    // ended stream has let go of it.
    void wait_for_earlier_stream();
    int open_path();
    // Writes the header unless the stream goes on; records what the stream is.
    void begin_stream(int width, int height, int fps);
    // Sends the frame record unless the owner has stopped.
    void send_frame();
    // Writes every byte, or throws. Begun, it goes on after a stop for at most
    // limits_.stall_limit; a pipe's reader that takes nothing for that long ends it too.
    void write_whole(const unsigned char* data, std::size_t size);
    void restore_sigpipe();

    QString path_;
    FileSinkLimits limits_;
    int fd_ = -1;
    bool pipe_ = false;
    bool regular_ = false;
    bool socket_ = false;  // a duplicate of a socket that the process holds: sent to, not written
    off_t whole_end_ = 0;  // a regular file: where its last whole frame (or the header) ends
    StreamKind kind_ = StreamKind::starts_over;
    dev_t device_ = 0;  // with inode_: the file that fd_ has open
    ino_t inode_ = 0;
    bool cut_ = false;  // a write gave up inside a frame (or the header)
    bool unblock_sigpipe_ = false;
    pthread_t opener_{};
    // "FRAME\n" followed by the I420 planes, which i420_ shares: one write sends a frame.
    std::vector<unsigned char> frame_record_;
    cv::Mat i420_;
};

}  // namespace lumora
