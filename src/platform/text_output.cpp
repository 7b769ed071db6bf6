#include "platform/text_output.h"

#include <fcntl.h>
#include <signal.h>

#include <QByteArray>
#include <QtGlobal>
#include <atomic>
#include <cerrno>

#include "platform/yuv4mpeg_file_backend.h"

namespace lumora {
namespace {

// Set once in main before any thread starts; read by any thread (Qt's messages come from all).
std::atomic<int> lines_descriptor{STDOUT_FILENO};
std::atomic<int> messages_descriptor{STDERR_FILENO};

void write_line(int fd, const QString& line) noexcept {
    if (fd < 0) {
        return;
    }
    try {
        // One write for the line where it fits, so that lines of two threads do not mix.
        const QByteArray bytes = line.toUtf8() + '\n';
        const char* data = bytes.constData();
        qsizetype left = bytes.size();
        while (left > 0) {
            const ssize_t written = ::write(fd, data, static_cast<std::size_t>(left));
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written <= 0) {
                return;
            }
            data += written;
            left -= written;
        }
    } catch (...) {
        // A line that cannot even be encoded is dropped as one that cannot be written.
    }
}

void write_qt_message(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    try {
        write_message_line(qFormatLogMessage(type, context, message));
    } catch (...) {
        // Called from inside Qt: nothing may leave.
    }
}

}  // namespace

TextDescriptors text_descriptors_for_stream(const QString& stream_path, int out, int err) {
    // The null device keeps nothing that text could spoil, and text sent there stays there.
    if (names_null_device(stream_path)) {
        return {out, err};
    }
    const bool on_out = names_file_open_as(stream_path, out);
    const bool on_err = names_file_open_as(stream_path, err);
    if (!on_out && !on_err) {
        return {out, err};
    }
    const int other = on_out && on_err ? -1 : (on_out ? err : out);
    return {on_out ? other : out, on_err ? other : err};
}

void open_closed_standard_descriptors() {
    // In order, so that each open gets the lowest free number: the one that was closed.
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) {
            continue;
        }
        int opened = -1;
        do {
            opened = ::open("/dev/null", O_RDWR | O_NOCTTY);
        } while (opened < 0 && errno == EINTR);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

void ignore_write_signals() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
    ::sigaction(SIGXFSZ, &ignore, nullptr);
}

void route_text(TextDescriptors where) {
    lines_descriptor = where.lines;
    messages_descriptor = where.messages;
    // Qt's own handler writes standard error; it stays wherever that is right.
    qInstallMessageHandler(where.messages == STDERR_FILENO ? nullptr : write_qt_message);
}

void write_diagnostic_line(const QString& line) {
    write_line(lines_descriptor, line);
}

void write_message_line(const QString& line) {
    write_line(messages_descriptor, line);
}

}  // namespace lumora
