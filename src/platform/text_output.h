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

// A standard descriptor (0, 1 or 2) that the process was started without is opened on the null
// device. Otherwise the next file the process opens takes its number, and the text meant for
// it goes into that file: into the display server's connection, where Qt then waits for ever
// for an answer. Call first in main, before anything opens a file.
void open_closed_standard_descriptors();

// A write that cannot be done must fail, never end the process: SIGPIPE (a reader that went
// away, of standard output, standard error or the video stream) and SIGXFSZ (a write past the
// file size limit, `ulimit -f`) are ignored by the whole process from here on, so such writes
// fail with EPIPE and EFBIG instead. Call first in main, before anything writes and before any
// thread starts.
void ignore_write_signals();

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
