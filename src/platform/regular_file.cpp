/*
 * Opens a path for reading only when the opened descriptor proves to be a regular file within a
 * byte limit, and otherwise returns a FileRefusal saying why. RegularFile::open turns open()
 * errors and the fstat mode into refusal kinds through the helpers above, and the resulting
 * RegularFile owns the descriptor, closing it on destruction or move assignment. read_all reads
 * from that descriptor up to one byte past the limit to catch growth since opening, and
 * read_regular_file chains the two steps. not_a_regular_file_at classes a path by stat without
 * opening it.
 */
#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

namespace lumora {

namespace {

// Kinds that carry neither a limit nor an errno value leave both at zero.
FileRefusal refusal(FileRefusal::Kind kind) {
    return FileRefusal{kind, 0, 0};
}

FileRefusal too_large(qint64 limit) {
    return FileRefusal{FileRefusal::Kind::too_large, limit, 0};
}

FileRefusal unreadable(int error) {
    return FileRefusal{FileRefusal::Kind::unreadable, 0, error};
}

// Why open() failed. Sockets cannot be opened at all, so the path's type tells them apart.
FileRefusal open_failure(const QByteArray& native, int error) {
    // A path that does not exist, one that passes through a non-directory, and a symbolic link
    // that leads nowhere all count as missing.
    if (error == ENOENT || error == ENOTDIR) {
        return refusal(FileRefusal::Kind::missing);
    }
    struct stat named {};
    // ENXIO alone is ambiguous, so the result is special only when stat of the path shows a
    // socket; a failed stat or any other type falls through to unreadable with the original errno.
    if (error == ENXIO && ::stat(native.constData(), &named) == 0 && S_ISSOCK(named.st_mode)) {
        return refusal(FileRefusal::Kind::special);
    }
    return unreadable(error);
}

// No value for a regular file; any type not tested here, such as a socket, ends as special.
std::optional<FileRefusal> not_regular(mode_t mode) {
    if (S_ISREG(mode)) {
        return std::nullopt;
    }
    if (S_ISFIFO(mode)) {
        return refusal(FileRefusal::Kind::pipe);
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return refusal(FileRefusal::Kind::device);
    }
    if (S_ISDIR(mode)) {
        return refusal(FileRefusal::Kind::folder);
    }
    return refusal(FileRefusal::Kind::special);
}

QString mebibytes(qint64 bytes) {
    // Four significant digits in the shorter of fixed or exponent form: a limit of 10485760 bytes
    // shows as 10, and 1572864 shows as 1.5.
    return QString::number(static_cast<double>(bytes) / (1024.0 * 1024.0), 'g', 4);
}

}  // namespace

QString FileRefusal::reason(bool chinese) const {
    switch (kind) {
        case Kind::missing:
            return chinese ? QStringLiteral("文件不存在")
                           : QStringLiteral("the file does not exist");
        case Kind::pipe:
            return chinese ? QStringLiteral("是管道，不是普通文件")
                           : QStringLiteral("it is a pipe, not a regular file");
        case Kind::device:
            return chinese ? QStringLiteral("是设备，不是普通文件")
                           : QStringLiteral("it is a device, not a regular file");
        case Kind::folder:
            return chinese ? QStringLiteral("是文件夹，不是普通文件")
                           : QStringLiteral("it is a folder, not a regular file");
        case Kind::special:
            return chinese ? QStringLiteral("不是普通文件")
                           : QStringLiteral("it is not a regular file");
        case Kind::too_large:
            return chinese
                       ? QStringLiteral("文件太大，超过 %1 MiB").arg(mebibytes(limit))
                       : QStringLiteral("the file is too large, over %1 MiB").arg(mebibytes(limit));
        case Kind::unreadable: {
            // Describes the errno saved when the refusal was made, not the current one, decoded
            // from the local 8-bit encoding.
            const QString why = QString::fromLocal8Bit(std::strerror(error));
            return chinese ? QStringLiteral("无法读取：") + why
                           : QStringLiteral("it cannot be read: ") + why;
        }
    }
    // Reached only for a kind value outside the enumeration, which gives an empty phrase.
    return {};
}

std::variant<RegularFile, FileRefusal> RegularFile::open(const QString& path, qint64 limit) {
    // An empty path is reported as missing without calling the system.
    if (path.isEmpty()) {
        return refusal(FileRefusal::Kind::missing);
    }
    // Converts the path to the file system's byte encoding for the system calls below.
    const QByteArray native = QFile::encodeName(path);
    int fd = -1;
    do {
        fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return open_failure(native, errno);
    }
    // The object is built before fstat so that every early return below closes the descriptor
    // through its destructor.
    RegularFile file(fd, 0, limit);
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) {
        return unreadable(errno);
    }
    if (const std::optional<FileRefusal> kind = not_regular(opened.st_mode)) {
        return *kind;
    }
    // A file exactly at the limit is accepted: with a limit of 1000, a size of 1000 passes and
    // 1001 is refused.
    if (opened.st_size > limit) {
        return too_large(limit);
    }
    // size_ stays 0 until this point, and it also sizes read_all's first buffer.
    file.size_ = static_cast<qint64>(opened.st_size);
    // The local is moved into the variant, and the moved-from object holds -1, so its destructor
    // closes nothing.
    return file;
}

RegularFile::RegularFile(RegularFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_), limit_(other.limit_) {}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
    // A self-move would otherwise close the descriptor it is about to keep.
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
        size_ = other.size_;
        limit_ = other.limit_;
    }
    return *this;
}

RegularFile::~RegularFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::variant<QByteArray, FileRefusal> RegularFile::read_all() {
    // One byte past the limit tells a file that grew beyond it from one that ends there.
    QByteArray bytes(static_cast<qsizetype>(std::min(size_, limit_) + 1), Qt::Uninitialized);
    // For an unchanged file, the spare byte lets the reads fill size bytes and the next read
    // return 0 without any resize.
    qint64 filled = 0;
    for (;;) {
        // A full buffer that already holds more than limit bytes means the file grew past the
        // limit.
        if (filled == bytes.size()) {
            if (filled > limit_) {
                return too_large(limit_);
            }
            // Example with a limit of 10000 and an opened size of 100: the buffer is 101 bytes,
            // then grows to min(10001, 4298) = 4298, then to min(10001, 12692) = 10001; a full
            // 10001 bytes is refused.
            bytes.resize(static_cast<qsizetype>(std::min(limit_ + 1, filled * 2 + 4096)));
        }
        const ssize_t got =
            ::read(fd_, bytes.data() + filled, static_cast<std::size_t>(bytes.size() - filled));
        // EINTR retries the read without advancing; any other error refuses with that errno.
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return unreadable(errno);
        }
        if (got == 0) {
            break;
        }
        filled += got;
    }
    if (filled > limit_) {
        return too_large(limit_);
    }
    // Drops the unfilled tail of the buffer.
    bytes.truncate(static_cast<qsizetype>(filled));
    return bytes;
}

std::optional<FileRefusal> not_a_regular_file_at(const QString& path) {
    struct stat named {};
    // A path that stat cannot see, such as a dangling link, gives no value, as if nothing were
    // there.
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &named) != 0) {
        return std::nullopt;
    }
    return not_regular(named.st_mode);
}

std::variant<QByteArray, FileRefusal> read_regular_file(const QString& path, qint64 limit) {
    auto opened = RegularFile::open(path, limit);
    // A refusal from open passes through unchanged; otherwise the temporary RegularFile is read,
    // and its descriptor closes when opened leaves scope.
    if (auto* refused = std::get_if<FileRefusal>(&opened)) {
        return *refused;
    }
    return std::get<RegularFile>(opened).read_all();
}

}  // namespace lumora
