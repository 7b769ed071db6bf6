#pragma once

#include <signal.h>

#include <QByteArray>
#include <QList>
#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace lumora {

// Follows a YUV4MPEG2 stream as it is read, keeping what a reader would notice of it.
class StreamCheck {
public:
    void feed(const char* data, qint64 size);
    // The header line, without its end; empty until it has come whole.
    QByteArray header() const { return header_complete_ ? header_ : QByteArray(); }
    qint64 frames() const { return frames_; }  // whole frames
    // The bytes so far end right after the header or after a whole frame.
    bool at_frame_boundary() const { return header_complete_ && in_record_ == 0; }
    // Something other than a frame's marker came where one belongs (a second header, the rest
    // of a frame cut short), or the header gave no frame size.
    bool broken() const { return broken_; }

private:
    QByteArray header_;
    bool header_complete_ = false;
    qint64 record_ = 0;  // "FRAME\n" and the I420 planes
    qint64 in_record_ = 0;
    qint64 frames_ = 0;
    bool broken_ = false;
};

// One stream as a reader of a pipe saw it, from its opening to the end of file.
struct ReadStream {
    QByteArray head;  // the first bytes, up to the reader's keep limit
    qint64 size = 0;  // every byte
    StreamCheck check;
};

// Reads a named pipe in a thread of its own as a player started again and again reads it: opens
// it (waiting for a writer), reads to the end of the stream, holds it a moment longer (a player
// that is closing), closes it, and opens it again, for a given number of streams.
class PipeReader {
public:
    struct Pace {
        std::size_t chunk = 1 << 20;         // bytes asked for per read
        std::chrono::microseconds pause{0};  // after each read
        std::chrono::milliseconds hold{0};   // after the end of a stream, before the close
        qint64 keep = qint64{1} << 20;       // bytes of each stream kept in ReadStream::head

        // 64 KiB a millisecond, nothing kept: slower than a writer of large frames.
        static Pace slow() {
            Pace pace;
            pace.chunk = 65536;
            pace.pause = std::chrono::milliseconds(1);
            pace.keep = 0;
            return pace;
        }
    };
    // on_read: called in the reading thread after each read with the bytes read so far of all
    // streams.
    PipeReader(QString path, int streams, Pace pace, std::function<void(qint64)> on_read = {});
    PipeReader(QString path, int streams) : PipeReader(std::move(path), streams, Pace{}) {}
    // Releases a reader that still waits for a writer, and joins.
    ~PipeReader();
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;

    // Waits up to `limit` for the reader to finish its streams; the streams read so far.
    QList<ReadStream> streams(std::chrono::milliseconds limit = std::chrono::seconds(30));

private:
    void run();

    QByteArray path_;
    int wanted_;
    Pace pace_;
    std::function<void(qint64)> on_read_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    QList<ReadStream> streams_;  // under mutex_
    bool done_ = false;          // under mutex_
    std::thread thread_;
};

// The bytes waiting at a descriptor opened without blocking (a pipe's reading end, an inotify
// watch), read until none is left.
QByteArray read_waiting(int fd);

// Whether SIGPIPE is blocked in the calling thread.
bool sigpipe_blocked_in_this_thread();

// SIGPIPE's default action, which ends the process, while it lives; then the action found before
// (which may have been inherited as "ignore").
class DefaultSigpipeAction {
public:
    DefaultSigpipeAction();
    ~DefaultSigpipeAction();
    DefaultSigpipeAction(const DefaultSigpipeAction&) = delete;
    DefaultSigpipeAction& operator=(const DefaultSigpipeAction&) = delete;
    bool ok = false;

private:
    struct sigaction found_ {};
};

// A pipe whose writing end this process holds, as it holds standard output; `path` names that
// end (/dev/fd/N), so that opening it writes the same pipe. Both ends are closed with it; the
// reading end does not block.
struct HeldPipe {
    HeldPipe();
    ~HeldPipe();
    HeldPipe(const HeldPipe&) = delete;
    HeldPipe& operator=(const HeldPipe&) = delete;
    int read_end = -1;
    int write_end = -1;
    QString path;
    bool ok = false;
};

}  // namespace lumora
