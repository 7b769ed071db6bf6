/*
 * Test helpers for pipes and signals. StreamCheck follows a YUV4MPEG2 stream chunk by chunk: it
 * gathers the header line, derives each frame record's length from the header's W and H fields,
 * checks each record's marker and counts whole records. PipeReader's thread opens a named pipe
 * again and again, reads each stream to end of file through a StreamCheck, and appends each
 * finished stream under a mutex, waking streams(). The rest drains non-blocking descriptors,
 * queries and sets SIGPIPE handling, and holds a pipe reachable through /dev/fd.
 */
#include "support/pipe_reader.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QFile>
#include <QRegularExpression>
#include <algorithm>
#include <vector>

namespace lumora {

// State carries across calls, so a stream may be fed in chunks split anywhere, even inside the
// header or a marker.
void StreamCheck::feed(const char* data, qint64 size) {
    static const QByteArray marker("FRAME\n");
    while (size > 0) {
        if (!header_complete_) {
            const char* end = std::find(data, data + size, '\n');
            header_.append(data, end - data);
            if (end == data + size) {
                return;
            }
            header_complete_ = true;
            size -= end + 1 - data;
            data = end + 1;
            const QRegularExpressionMatch size_fields =
                QRegularExpression(QStringLiteral(" W(\\d+) H(\\d+) "))
                    .match(QString::fromLatin1(header_));
            // A frame record is the marker plus an I420 picture, W*H luma bytes and two
            // quarter-size chroma planes: W640 H480 gives 6 + 640*480*3/2 = 460806 bytes.
            record_ = size_fields.hasMatch()
                          ? marker.size() + size_fields.captured(1).toLongLong() *
                                                size_fields.captured(2).toLongLong() * 3 / 2
                          : 0;
            broken_ = broken_ || record_ == 0;
            continue;
        }
        if (record_ == 0) {
            return;
        }
        // Within the marker the take stops at the marker's end, so those bytes are compared on
        // their own: with in_record_ at 4 and 10 bytes fed, 2 are taken.
        const qint64 taken =
            std::min(size, (in_record_ < marker.size() ? marker.size() : record_) - in_record_);
        if (in_record_ < marker.size() &&
            QByteArray(data, taken) != marker.mid(in_record_, taken)) {
            broken_ = true;
        }
        in_record_ += taken;
        data += taken;
        size -= taken;
        if (in_record_ == record_) {
            ++frames_;
            in_record_ = 0;
        }
    }
}

PipeReader::PipeReader(QString path, int streams, Pace pace, std::function<void(qint64)> on_read)
    : path_(QFile::encodeName(path)),
      wanted_(streams),
      pace_(pace),
      on_read_(std::move(on_read)),
      thread_([this] { run(); }) {}

PipeReader::~PipeReader() {
    // Set first: the released open() yields an empty stream, after which run() sees stop_ and
    // ends.
    stop_ = true;
    // A reader blocked in open() waits for a writer: one that comes and goes at once frees it.
    const int writer = ::open(path_.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) {
        ::close(writer);
    }
    thread_.join();
}

QList<ReadStream> PipeReader::streams(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [this] { return done_; });
    return streams_;
}

void PipeReader::run() {
    std::vector<char> buffer(pace_.chunk);
    qint64 total = 0;
    for (int n = 0; n < wanted_ && !stop_; ++n) {
        const int fd = ::open(path_.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            break;
        }
        ReadStream stream;
        for (;;) {
            const ssize_t got = ::read(fd, buffer.data(), buffer.size());
            if (got <= 0) {
                break;
            }
            const qint64 kept = std::min<qint64>(got, pace_.keep - stream.head.size());
            if (kept > 0) {
                stream.head.append(buffer.data(), kept);
            }
            stream.size += got;
            stream.check.feed(buffer.data(), got);
            total += got;
            if (on_read_) {
                on_read_(total);
            }
            std::this_thread::sleep_for(pace_.pause);
        }
        std::this_thread::sleep_for(pace_.hold);
        ::close(fd);
        std::lock_guard lock(mutex_);
        streams_ << stream;
        changed_.notify_all();
    }
    // Also reached when open() fails, so streams() returns without waiting out its limit.
    std::lock_guard lock(mutex_);
    done_ = true;
    changed_.notify_all();
}

QByteArray read_waiting(int fd) {
    QByteArray bytes;
    char buffer[65536];
    ssize_t got = 0;
    // Ends at end of file or on an error such as nothing being left on a non-blocking descriptor;
    // a blocking descriptor would wait here instead.
    while ((got = ::read(fd, buffer, sizeof(buffer))) > 0) {
        bytes.append(buffer, got);
    }
    return bytes;
}

bool sigpipe_blocked_in_this_thread() {
    sigset_t mask;
    sigemptyset(&mask);
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, SIGPIPE) == 1;
}

DefaultSigpipeAction::DefaultSigpipeAction() {
    struct sigaction deadly {};
    deadly.sa_handler = SIG_DFL;
    ok = sigaction(SIGPIPE, &deadly, &found_) == 0;
}

DefaultSigpipeAction::~DefaultSigpipeAction() {
    if (ok) {
        sigaction(SIGPIPE, &found_, nullptr);
    }
}

HeldPipe::HeldPipe() {
    int ends[2];
    ok = ::pipe2(ends, O_CLOEXEC) == 0;
    if (ok) {
        read_end = ends[0];
        write_end = ends[1];
        // Only the reading end is made non-blocking, so read_waiting() can drain it; writes to the
        // writing end still block.
        ok = ::fcntl(read_end, F_SETFL, O_NONBLOCK) == 0;
        path = "/dev/fd/" + QString::number(write_end);
    }
}

HeldPipe::~HeldPipe() {
    for (const int fd : {read_end, write_end}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

}  // namespace lumora
