#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <optional>
#include <variant>

namespace lumora {

// Why a path that a user or a settings file named was not taken as a file to read.
struct FileRefusal {
    enum class Kind {
        missing,     // nothing is there (or a symbolic link leads nowhere)
        pipe,        // a named pipe
        device,      // a character or block device
        folder,      // a directory
        special,     // a socket or another kind of file that is not a regular one
        too_large,   // a regular file above the reader's limit
        unreadable,  // refused by the system (rights, a read error); `error` says why
    };
    Kind kind = Kind::missing;
    qint64 limit = 0;  // too_large: the reader's limit in bytes
    int error = 0;     // unreadable: the errno value

    // The reason for a status line, as a short phrase ("是管道，不是普通文件" /
    // "it is a pipe, not a regular file").
    QString reason(bool chinese) const;
};

// A regular file opened for reading from a path that someone else chose. The path is opened
// without blocking (a named pipe with no writer would otherwise hold the caller in open() for
// good) and without becoming a controlling terminal, and the opened descriptor is checked, not
// the path, so that what is read is what was checked. Symbolic links are followed: a link to a
// regular file is that file, a link to a device is a device. Any thread; the object is owned by
// one thread at a time.
class RegularFile {
public:
    // Opens `path` and takes it when its descriptor is a regular file of at most `limit` bytes.
    static std::variant<RegularFile, FileRefusal> open(const QString& path, qint64 limit);

    RegularFile(RegularFile&& other) noexcept;
    RegularFile& operator=(RegularFile&& other) noexcept;
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;
    ~RegularFile();

    // The open descriptor, owned by this object; for readers that take one (QFile::open).
    int descriptor() const { return fd_; }
    // The size in bytes when the file was opened.
    qint64 size() const { return size_; }

    // The whole file, read from the descriptor's current position to its end; refused as too
    // large when the file has grown past the limit since it was opened, or as unreadable on a
    // read error.
    std::variant<QByteArray, FileRefusal> read_all();

private:
    RegularFile(int fd, qint64 size, qint64 limit) : fd_(fd), size_(size), limit_(limit) {}

    int fd_ = -1;
    qint64 size_ = 0;
    qint64 limit_ = 0;
};

// For a writer that replaces the file at `path` (links followed): why what stands there is not
// a regular file; no value when it is one, or when nothing (or nothing the system shows) is
// there. Looks at the path without opening it.
std::optional<FileRefusal> not_a_regular_file_at(const QString& path);

// RegularFile::open and read_all in one step: the whole file, or why it was refused.
std::variant<QByteArray, FileRefusal> read_regular_file(const QString& path, qint64 limit);

}  // namespace lumora
