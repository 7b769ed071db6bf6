/*
 * Checks read_regular_file, RegularFile::open and read_all, and not_a_regular_file_at on paths in
 * one temporary folder. Regular files, and links to them, are read whole up to a byte limit.
 * Pipes, devices, folders, sockets, missing paths, files over the limit and unreadable files
 * instead yield a FileRefusal. Its kind is checked, and so is its reason in Chinese (reason(true))
 * and in English (reason(false)). lay_refused_path builds each refused path and
 * refused_path_reason gives the expected text. Other tests show that an opened RegularFile reads
 * the descriptor it checked, refuses growth past the limit and closes its close-on-exec descriptor
 * with the object.
 */
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <variant>

#include "platform/regular_file.h"
#include "support/refused_paths.h"

using namespace lumora;

// Lets FileRefusal::Kind be a column in the data tables.
Q_DECLARE_METATYPE(lumora::FileRefusal::Kind)

namespace {

// A small limit keeps the over-size files cheap to lay down.
constexpr qint64 kLimit = 1000;

// True only when the file opened and every byte was written.
bool write_file(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The refusal, or no value when the read gave bytes.
std::optional<FileRefusal> refusal_of(const std::variant<QByteArray, FileRefusal>& read) {
    if (const auto* refused = std::get_if<FileRefusal>(&read)) {
        return *refused;
    }
    return std::nullopt;
}

}  // namespace

// dir lives as long as the test object, so files from one row or test are still there for the
// next. This is why paths are named after data tags or distinct names.
class TestRegularFile : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    void reads_a_regular_file_whole_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("through_a_link");
        QTest::newRow("some bytes") << QByteArray("{\"time1\": 5}\n") << false;
        QTest::newRow("empty") << QByteArray("") << false;
        // A file of exactly 1000 bytes is read in full, so the limit itself is allowed.
        QTest::newRow("exactly at the limit") << QByteArray(kLimit, 'x') << false;
        QTest::newRow("through a symbolic link") << QByteArray("linked") << true;
    }
    void reads_a_regular_file_whole() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, through_a_link);
        // The data tag names the file, so each row writes its own file in the shared folder.
        const QString file = dir.filePath(QTest::currentDataTag());
        QVERIFY(write_file(file, bytes));
        QString path = file;
        if (through_a_link) {
            path += ".link";
            QVERIFY(QFile::link(file, path));
        }
        const auto read = read_regular_file(path, kLimit);
        QVERIFY(!refusal_of(read));
        QCOMPARE(std::get<QByteArray>(read), bytes);
    }

    // Each kind is refused at once (a pipe does not block, a device is not read), and named.
    void refuses_what_is_not_a_regular_file_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<FileRefusal::Kind>("expected");
        QTest::newRow("pipe") << "pipe" << FileRefusal::Kind::pipe;
        QTest::newRow("device, through a link") << "device" << FileRefusal::Kind::device;
        QTest::newRow("folder") << "folder" << FileRefusal::Kind::folder;
        QTest::newRow("too large") << "too large" << FileRefusal::Kind::too_large;
        QTest::newRow("unreadable") << "unreadable" << FileRefusal::Kind::unreadable;
    }
    void refuses_what_is_not_a_regular_file() {
        QFETCH(QString, kind);
        QFETCH(FileRefusal::Kind, expected);
        const QString path = dir.filePath(QTest::currentDataTag());
        QVERIFY(lay_refused_path(kind, path, kLimit));
        const auto opened = RegularFile::open(path, kLimit);
        QVERIFY(std::holds_alternative<FileRefusal>(opened));
        const FileRefusal refusal = std::get<FileRefusal>(opened);
        QCOMPARE(refusal.kind, expected);
        // The limit in MiB with four significant digits: 1000 / 1048576 is about 0.00095367, which
        // formats as "0.0009537".
        const QString limit = QString::number(kLimit / 1048576.0, 'g', 4);
        QCOMPARE(refusal.reason(true), refused_path_reason(kind, true, limit));
        QCOMPARE(refusal.reason(false), refused_path_reason(kind, false, limit));
    }

    void names_the_other_refusals_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<FileRefusal::Kind>("expected");
        QTest::addColumn<QString>("chinese");
        QTest::addColumn<QString>("english");
        QTest::newRow("missing") << dir.filePath("missing") << FileRefusal::Kind::missing
                                 << "文件不存在"
                                 << "the file does not exist";
        // An empty path and a path through a regular file ("plain/inside") are both reported as
        // missing.
        QTest::newRow("empty path") << "" << FileRefusal::Kind::missing << "文件不存在"
                                    << "the file does not exist";
        QTest::newRow("under a file")
            << dir.filePath("plain/inside") << FileRefusal::Kind::missing << "文件不存在"
            << "the file does not exist";
        QTest::newRow("a link to nothing")
            << dir.filePath("dangling") << FileRefusal::Kind::missing << "文件不存在"
            << "the file does not exist";
        QTest::newRow("a block or character device")
            << "/dev/null" << FileRefusal::Kind::device << "是设备，不是普通文件"
            << "it is a device, not a regular file";
        QTest::newRow("a socket") << dir.filePath("socket") << FileRefusal::Kind::special
                                  << "不是普通文件"
                                  << "it is not a regular file";
    }
    void names_the_other_refusals() {
        QFETCH(QString, path);
        QFETCH(FileRefusal::Kind, expected);
        QFETCH(QString, chinese);
        QFETCH(QString, english);
        QVERIFY(write_file(dir.filePath("plain"), "x"));
        // The result is ignored because the link already exists after the first row.
        QFile::link(dir.filePath("nowhere"), dir.filePath("dangling"));
        // The socket is made only once, since its file stays in dir after the descriptor closes.
        // sun_path is zero-filled, and the size check leaves room for its terminating null.
        if (path.endsWith("socket") && !QFile::exists(path)) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            QVERIFY(fd >= 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const QByteArray native = QFile::encodeName(path);
            QVERIFY(native.size() < static_cast<qsizetype>(sizeof(address.sun_path)));
            std::memcpy(address.sun_path, native.constData(), static_cast<size_t>(native.size()));
            const bool bound =
                ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
            ::close(fd);
            QVERIFY(bound);
        }
        const auto read = read_regular_file(path, kLimit);
        const std::optional<FileRefusal> refusal = refusal_of(read);
        QVERIFY(refusal);
        QCOMPARE(refusal->kind, expected);
        QCOMPARE(refusal->reason(true), chinese);
        QCOMPARE(refusal->reason(false), english);
    }

    // A regular file whose read fails: the system's reason.
    void a_read_error_is_unreadable() {
        // /proc/self/mem is a regular file whose read here fails with an input/output error. The
        // reason carries the system's text after the fixed prefix.
        const auto read = read_regular_file("/proc/self/mem", kLimit);
        const std::optional<FileRefusal> refusal = refusal_of(read);
        QVERIFY(refusal);
        QCOMPARE(refusal->kind, FileRefusal::Kind::unreadable);
        QCOMPARE(refusal->reason(false), QString("it cannot be read: Input/output error"));
        QCOMPARE(refusal->reason(true), QString("无法读取：Input/output error"));
    }

    void a_file_without_read_rights_is_unreadable() {
        // Permission bits do not stop root, so the refusal would not happen.
        if (::geteuid() == 0) {
            QSKIP("read rights do not bind root");
        }
        const QString path = dir.filePath("locked");
        QVERIFY(write_file(path, "secret"));
        // Only the owner's write bit is left, so opening for reading is denied.
        QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
        const std::optional<FileRefusal> refusal = refusal_of(read_regular_file(path, kLimit));
        QVERIFY(refusal);
        QCOMPARE(refusal->reason(false), QString("it cannot be read: Permission denied"));
    }

    // What is read is the file that was checked, whatever the path names by then; and a file
    // that grows past the limit after the check is still refused.
    void reads_the_checked_descriptor() {
        // After open, the path is removed and replaced by a pipe. read_all still returns the 7
        // bytes "checked" from the descriptor opened earlier.
        const QString path = dir.filePath("swapped");
        QVERIFY(write_file(path, "checked"));
        auto opened = RegularFile::open(path, kLimit);
        QVERIFY(std::holds_alternative<RegularFile>(opened));
        RegularFile& file = std::get<RegularFile>(opened);
        QCOMPARE(file.size(), qint64(7));
        QVERIFY(QFile::remove(path));
        QVERIFY(lay_refused_path("pipe", path, kLimit));
        const auto read = file.read_all();
        QCOMPARE(std::get<QByteArray>(read), QByteArray("checked"));
    }

    void a_file_that_grows_past_the_limit_is_refused() {
        const QString path = dir.filePath("growing");
        // 990 bytes pass the check at open. 20 more make 1010, over the 1000 limit, so read_all
        // reports too_large and carries the limit.
        QVERIFY(write_file(path, QByteArray(kLimit - 10, 'a')));
        auto opened = RegularFile::open(path, kLimit);
        QVERIFY(std::holds_alternative<RegularFile>(opened));
        QFile more(path);
        QVERIFY(more.open(QIODevice::Append));
        QCOMPARE(more.write(QByteArray(20, 'b')), qint64(20));
        more.close();
        const std::optional<FileRefusal> refusal =
            refusal_of(std::get<RegularFile>(opened).read_all());
        QVERIFY(refusal);
        QCOMPARE(refusal->kind, FileRefusal::Kind::too_large);
        QCOMPARE(refusal->limit, kLimit);
    }

    void too_large_names_the_limit_in_mebibytes() {
        // 16 << 20 bytes reads as "16 MiB". 1 << 30 reads as "1024 MiB" rather than in a larger
        // unit.
        QCOMPARE((FileRefusal{FileRefusal::Kind::too_large, qint64{16} << 20, 0}.reason(true)),
                 QString("文件太大，超过 16 MiB"));
        QCOMPARE((FileRefusal{FileRefusal::Kind::too_large, qint64{1} << 30, 0}.reason(false)),
                 QString("the file is too large, over 1024 MiB"));
    }

    // What a writer may replace: a regular file, or nothing; links are followed.
    void tells_a_writer_what_stands_at_a_path_data() {
        // Refused rows use names with a "w" prefix so they do not collide with the paths laid down
        // by the earlier test's "pipe" and "folder" rows.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");  // a refused path's kind, or "file", "link", "none"
        QTest::addColumn<bool>("refused");
        QTest::newRow("nothing") << "none"
                                 << "none" << false;
        QTest::newRow("a regular file") << "file"
                                        << "file" << false;
        QTest::newRow("a link to a regular file") << "link"
                                                  << "link" << false;
        QTest::newRow("a pipe") << "wpipe"
                                << "pipe" << true;
        QTest::newRow("a link to a device") << "wdevice"
                                            << "device" << true;
        QTest::newRow("a folder") << "wfolder"
                                  << "folder" << true;
    }
    void tells_a_writer_what_stands_at_a_path() {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(bool, refused);
        const QString path = dir.filePath(name);
        if (kind == "file") {
            QVERIFY(write_file(path, "x"));
        } else if (kind == "link") {
            QVERIFY(write_file(path + ".target", "x"));
            QVERIFY(QFile::link(path + ".target", path));
        } else if (kind != "none") {
            QVERIFY(lay_refused_path(kind, path, kLimit));
        }
        const std::optional<FileRefusal> refusal = not_a_regular_file_at(path);
        QCOMPARE(refusal.has_value(), refused);
        if (refused) {
            // The limit text is empty, since none of these kinds is too_large.
            QCOMPARE(refusal->reason(false), refused_path_reason(kind, false, QString()));
        }
    }

    void the_descriptor_is_closed_with_the_object() {
        const QString path = dir.filePath("closed");
        QVERIFY(write_file(path, "x"));
        int fd = -1;
        {
            auto opened = RegularFile::open(path, kLimit);
            QVERIFY(std::holds_alternative<RegularFile>(opened));
            // Moving out of the variant shows that ownership of the descriptor passes to the
            // moved-to object.
            RegularFile moved = std::move(std::get<RegularFile>(opened));
            fd = moved.descriptor();
            QVERIFY(::fcntl(fd, F_GETFD) != -1);
            QVERIFY((::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0);
        }
        // Once the moved object is gone, F_GETFD failing shows the descriptor was closed.
        QCOMPARE(::fcntl(fd, F_GETFD), -1);
    }
};

QTEST_GUILESS_MAIN(TestRegularFile)
#include "tst_regular_file.moc"
