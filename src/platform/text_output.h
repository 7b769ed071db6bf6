#pragma once

#include <unistd.h>

#include <QString>

namespace lumora {

// Where the process's own text goes: the diagnostic lines (standard output by default), and Qt's
// messages and the report of a failed start (standard error by default). A descriptor of -1
// takes no text.
struct TextDescriptors {
    int lines = STDOUT_FILENO;
    int messages = STDERR_FILENO;
};

// Where the text goes while a video stream is written to `stream_path` (empty: no stream), given
// the descriptors that serve as standard output and standard error. A stream owns the descriptor
// whose file the path names (the same device and inode: /dev/stdout, a link to it, the very file
// that standard output was sent to), since text there would corrupt it: the text meant for that
// descriptor goes to the other one, or nowhere when the other writes the same file too (2>&1).
// The null device is no stream's: text sent there stays there.
TextDescriptors text_descriptors_for_stream(const QString& stream_path, int out = STDOUT_FILENO,
                                            int err = STDERR_FILENO);

// A reader that goes away (of standard output, standard error or the video stream) must not end
// the process: SIGPIPE is ignored by the whole process from here on, and every write into a pipe
// without a reader fails with EPIPE instead. Call first in main, before anything writes and
// before any thread starts.
void ignore_sigpipe();

// Sends the process's text where `where` says from now on, Qt's messages included (through a
// message handler, installed only when they leave standard error). Call in main before the
// QApplication is made (Qt warns while it starts) and before any thread starts.
void route_text(TextDescriptors where);

// Writes one line (UTF-8, with a line end added) where the diagnostic lines or the messages go.
// A line that cannot be written whole (its reader has gone, the disk is full) is dropped; it
// leaves nothing behind, so the next line goes out if it can. Never throws; any thread.
void write_diagnostic_line(const QString& line);
void write_message_line(const QString& line);

}  // namespace lumora
