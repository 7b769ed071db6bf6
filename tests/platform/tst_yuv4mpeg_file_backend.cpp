#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <thread>

#include "platform/i420.h"
#include "platform/virtual_camera_output.h"
#include "platform/yuv4mpeg_file_backend.h"
#include "support/pipe_reader.h"

using namespace lumora;

Q_DECLARE_METATYPE(cv::Mat)

namespace {

QByteArray header_of(int width, int height) {
    return QByteArray::fromStdString(Yuv4mpegFileBackend::stream_header(width, height, 25));
}

// A frame of random pixels, and what the stream carries of it.
cv::Mat random_frame(int width, int height) {
    cv::Mat frame(height, width, CV_8UC3);
    cv::randu(frame, 0, 256);
    return frame;
}
QByteArray record_of(const cv::Mat& frame) {
    cv::Mat i420;
    rgb_to_i420(frame, i420);
    return "FRAME\n" +
           QByteArray(reinterpret_cast<const char*>(i420.data), qsizetype(i420.total()));
}

// Why the backend did not open, or empty when it did: an open that should work and throws fails
// its test alone.
QString open_error(Yuv4mpegFileBackend& backend, int width, int height) {
    try {
        backend.open(width, height, 25);
        return {};
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
}

// A place of one kind to write streams to, and what its reader saw there:
// "regular file", "/dev/null", "named pipe" (read by a player that is started again after each
// stream, slowly, and that holds the pipe a moment after the end), "inherited pipe" (HeldPipe),
// "held socket" (one end of a socket pair that this process holds, as standard output handed
// over by a parent that reads the other end; named /dev/fd/N) and "terminal" (a pseudo-terminal
// in raw mode, read on its master side).
class StreamSink {
public:
    explicit StreamSink(const QString& kind) : kind_(kind) {
        if (kind == "regular file") {
            path = dir_.filePath("out.y4m");
        } else if (kind == "/dev/null") {
            path = "/dev/null";
        } else if (kind == "named pipe") {
            path = dir_.filePath("pipe");
            ok = ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
            PipeReader::Pace slow;
            slow.chunk = 16;
            slow.pause = std::chrono::milliseconds(2);
            slow.hold = std::chrono::milliseconds(50);
            reader_ = std::make_unique<PipeReader>(path, 2, slow);
        } else if (kind == "inherited pipe") {
            held_pipe_ = std::make_unique<HeldPipe>();
            ok = held_pipe_->ok;
            path = held_pipe_->path;
        } else if (kind == "held socket") {
            int ends[2];
            ok = ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0;
            if (ok) {
                read_end_ = ends[0];
                held_ = ends[1];
                ok = ::fcntl(read_end_, F_SETFL, O_NONBLOCK) == 0;
                path = "/dev/fd/" + QString::number(held_);
            }
        } else if (kind == "terminal") {
            read_end_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
            ok = read_end_ >= 0 && ::grantpt(read_end_) == 0 && ::unlockpt(read_end_) == 0;
            if (ok) {
                path = QString::fromLocal8Bit(::ptsname(read_end_));
                const int terminal = ::open(::ptsname(read_end_), O_RDWR | O_NOCTTY);
                termios raw{};
                ok = terminal >= 0 && ::tcgetattr(terminal, &raw) == 0;
                ::cfmakeraw(&raw);
                ok = ok && ::tcsetattr(terminal, TCSANOW, &raw) == 0;
                held_ = terminal;  // its master side would read nothing once no one holds it
            }
        }
    }
    ~StreamSink() {
        for (const int fd : {read_end_, held_}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }

    // Each stream its reader saw from beginning to end (one for a place that keeps one open).
    QList<QByteArray> seen() {
        if (kind_ == "regular file") {
            QFile file(path);
            return {file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray()};
        }
        if (reader_) {
            QList<QByteArray> streams;
            for (const ReadStream& stream : reader_->streams()) {
                streams << stream.head;
            }
            return streams;
        }
        if (held_pipe_) {
            return {read_waiting(held_pipe_->read_end)};
        }
        if (kind_ == "held socket") {
            return {read_waiting(read_end_)};
        }
        if (read_end_ >= 0) {
            // A terminal hands over what was written in a moment, not at once.
            QByteArray bytes = read_waiting(read_end_);
            QTest::qWait(50);
            return {bytes + read_waiting(read_end_)};
        }
        return {};
    }

    // The descriptor that this process holds of a held socket or a terminal, else -1.
    int held() const { return held_; }
    // Lets go of the reading end of a held socket, as a reader that quits.
    void close_reader() {
        ::close(read_end_);
        read_end_ = -1;
    }

    QString path;
    bool ok = true;

private:
    QString kind_;
    QTemporaryDir dir_;
    std::unique_ptr<PipeReader> reader_;
    std::unique_ptr<HeldPipe> held_pipe_;
    int read_end_ = -1;  // a terminal's master side, or the socket pair's end that reads
    int held_ = -1;      // a terminal's own side, or the socket pair's end that is written
};

// Sees each open of a file from its making on (IN_OPEN), by this process or any other.
class OpenWatch {
public:
    explicit OpenWatch(const QString& path) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        ok =
            fd_ >= 0 && ::inotify_add_watch(fd_, QFile::encodeName(path).constData(), IN_OPEN) >= 0;
    }
    ~OpenWatch() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    // Whether the file was opened since the last call.
    bool opened() { return !read_waiting(fd_).isEmpty(); }

    bool ok = false;

private:
    int fd_ = -1;
};

// A named pipe in a folder of its own, held open by a reader that does not block, as a player
// that is there before Lumora; the reader lets go of it with this, if not before.
struct NamedPipeWithReader {
    NamedPipeWithReader() {
        ok = dir.isValid() && ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0 &&
             open_reader();
    }
    ~NamedPipeWithReader() { let_go(); }
    NamedPipeWithReader(const NamedPipeWithReader&) = delete;
    NamedPipeWithReader& operator=(const NamedPipeWithReader&) = delete;

    bool open_reader() {
        reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        return reader >= 0;
    }
    void let_go() {
        if (reader >= 0) {
            ::close(reader);
        }
        reader = -1;
    }

    QTemporaryDir dir;
    const QString path = dir.filePath("pipe");
    int reader = -1;
    bool ok = false;
};

}  // namespace

class TestYuv4mpegFileBackend : public QObject {
    Q_OBJECT

private slots:
    void converts_colours_with_bt601_limited_range_data() {
        QTest::addColumn<int>("r");
        QTest::addColumn<int>("g");
        QTest::addColumn<int>("b");
        QTest::addColumn<int>("y");
        QTest::addColumn<int>("u");
        QTest::addColumn<int>("v");
        QTest::newRow("white") << 255 << 255 << 255 << 235 << 128 << 128;
        QTest::newRow("black") << 0 << 0 << 0 << 16 << 128 << 128;
        QTest::newRow("red") << 255 << 0 << 0 << 82 << 90 << 240;
        QTest::newRow("green") << 0 << 255 << 0 << 145 << 54 << 34;
        QTest::newRow("blue") << 0 << 0 << 255 << 41 << 240 << 110;
    }
    void converts_colours_with_bt601_limited_range() {
        QFETCH(int, r);
        QFETCH(int, g);
        QFETCH(int, b);
        QFETCH(int, y);
        QFETCH(int, u);
        QFETCH(int, v);
        const cv::Mat rgb(2, 2, CV_8UC3, cv::Scalar(r, g, b));
        cv::Mat i420;
        rgb_to_i420(rgb, i420);
        // libyuv rounds with 7-bit coefficients: saturated colours may land 1 step from the
        // exact BT.601 value (240 for red's V comes out 239); another matrix or range differs
        // by far more (BT.709 red has Y 63, full range white Y 255).
        QVERIFY(std::abs(int(i420.at<uchar>(0)) - y) <= 1);
        QVERIFY(std::abs(int(i420.at<uchar>(4)) - u) <= 1);
        QVERIFY(std::abs(int(i420.at<uchar>(5)) - v) <= 1);
    }

    void lays_out_the_y_then_u_then_v_plane() {
        // Left half red, right half blue: each half is one chroma sample.
        cv::Mat rgb(2, 4, CV_8UC3);
        rgb.colRange(0, 2).setTo(cv::Scalar(255, 0, 0));
        rgb.colRange(2, 4).setTo(cv::Scalar(0, 0, 255));
        cv::Mat i420;
        rgb_to_i420(rgb, i420);

        QVERIFY(i420.isContinuous());
        QCOMPARE(i420.total(), i420_frame_size(4, 2));
        const std::vector<uchar> expected{82, 82, 41, 41, 82, 82, 41, 41, 90, 240, 240, 110};
        for (std::size_t i = 0; i < expected.size(); ++i) {
            // Within the converter's rounding step; a misplaced plane differs by over 100.
            QVERIFY2(std::abs(int(i420.data[i]) - int(expected[i])) <= 1,
                     qPrintable(QStringLiteral("byte %1: %2").arg(i).arg(i420.data[i])));
        }
    }

    void converts_like_opencv_with_chroma_from_the_mean_of_each_block_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::newRow("1080p") << 1920 << 1080;
        QTest::newRow("portrait 1080p") << 1080 << 1920;
        QTest::newRow("small") << 642 << 482;
        QTest::newRow("one block") << 2 << 2;
    }
    void converts_like_opencv_with_chroma_from_the_mean_of_each_block() {
        // OpenCV's RGB to I420 takes each chroma sample from one pixel of its 2x2 block; ours
        // takes the block's mean, with the same BT.601 limited-range matrix. So luma matches
        // OpenCV's conversion of the picture within 1, and chroma matches OpenCV's conversion
        // of the picture whose blocks are each filled with their mean within 2 (the mean is
        // rounded twice, once per row pair).
        QFETCH(int, width);
        QFETCH(int, height);
        cv::Mat rgb(height, width, CV_8UC3);
        cv::randu(rgb, 0, 256);
        cv::Mat block_means;
        cv::resize(rgb, block_means, cv::Size(width / 2, height / 2), 0, 0, cv::INTER_AREA);
        cv::resize(block_means, block_means, rgb.size(), 0, 0, cv::INTER_NEAREST);
        cv::Mat luma_reference;
        cv::Mat chroma_reference;
        cv::cvtColor(rgb, luma_reference, cv::COLOR_RGB2YUV_I420);
        cv::cvtColor(block_means, chroma_reference, cv::COLOR_RGB2YUV_I420);

        cv::Mat i420;
        rgb_to_i420(rgb, i420);

        QCOMPARE(i420.size(), luma_reference.size());
        QCOMPARE(i420.type(), luma_reference.type());
        const cv::Range luma(0, height);
        const cv::Range chroma(height, height * 3 / 2);
        QVERIFY(cv::norm(i420.rowRange(luma), luma_reference.rowRange(luma), cv::NORM_INF) <= 1.0);
        QVERIFY(cv::norm(i420.rowRange(chroma), chroma_reference.rowRange(chroma), cv::NORM_INF) <=
                2.0);
    }

    void converts_a_region_of_a_larger_frame() {
        cv::Mat wide(6, 10, CV_8UC3);
        cv::randu(wide, 0, 256);
        const cv::Mat part = wide(cv::Rect(2, 2, 6, 4));
        cv::Mat from_part;
        cv::Mat from_copy;
        rgb_to_i420(part, from_part);
        rgb_to_i420(part.clone(), from_copy);
        QCOMPARE(cv::norm(from_part, from_copy, cv::NORM_INF), 0.0);
    }

    void refuses_an_odd_size_or_another_type_data() {
        QTest::addColumn<cv::Mat>("frame");
        QTest::newRow("odd width") << cv::Mat(2, 3, CV_8UC3, cv::Scalar::all(0));
        QTest::newRow("odd height") << cv::Mat(3, 2, CV_8UC3, cv::Scalar::all(0));
        QTest::newRow("RGBA") << cv::Mat(2, 2, CV_8UC4, cv::Scalar::all(0));
    }
    void refuses_an_odd_size_or_another_type() {
        QFETCH(cv::Mat, frame);
        cv::Mat i420;
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, rgb_to_i420(frame, i420));
    }

    void reuses_the_output_buffer() {
        const cv::Mat rgb(4, 6, CV_8UC3, cv::Scalar(1, 2, 3));
        cv::Mat i420;
        rgb_to_i420(rgb, i420);
        const uchar* buffer = i420.data;
        rgb_to_i420(rgb, i420);
        QCOMPARE(i420.data, buffer);
    }

    void writes_the_stream_header_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("fps");
        QTest::addColumn<QByteArray>("header");
        QTest::newRow("720p") << 1280 << 720 << 25
                              << QByteArray("YUV4MPEG2 W1280 H720 F25:1 Ip A1:1 C420\n");
        QTest::newRow("portrait") << 1080 << 1920 << 25
                                  << QByteArray("YUV4MPEG2 W1080 H1920 F25:1 Ip A1:1 C420\n");
        QTest::newRow("30 fps") << 6 << 4 << 30
                                << QByteArray("YUV4MPEG2 W6 H4 F30:1 Ip A1:1 C420\n");
    }
    void writes_the_stream_header() {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, fps);
        QFETCH(QByteArray, header);
        QCOMPARE(QByteArray::fromStdString(Yuv4mpegFileBackend::stream_header(width, height, fps)),
                 header);
    }

    void writes_a_stream_that_holds_every_frame() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("out.y4m");
        std::vector<std::unique_ptr<VirtualCameraBackend>> backends;
        backends.push_back(std::make_unique<Yuv4mpegFileBackend>(path));
        VirtualCamera camera(std::move(backends));
        camera.open(4, 2, 25);
        cv::Mat first(2, 4, CV_8UC3, cv::Scalar(255, 255, 255));
        cv::Mat second(2, 4, CV_8UC3, cv::Scalar(0, 0, 0));
        camera.send(first);
        camera.send(second);
        camera.close();

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray expected = QByteArray("YUV4MPEG2 W4 H2 F25:1 Ip A1:1 C420\n") + "FRAME\n" +
                                    QByteArray(8, char(235)) + QByteArray(4, char(128)) +
                                    "FRAME\n" + QByteArray(8, char(16)) + QByteArray(4, char(128));
        QCOMPARE(file.readAll(), expected);
    }

    void sends_the_last_conversion_again() {
        // write_again sends what the last write_rgb made, without converting anything again.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("out.y4m");
        std::vector<std::unique_ptr<VirtualCameraBackend>> backends;
        backends.push_back(std::make_unique<Yuv4mpegFileBackend>(path));
        VirtualCamera camera(std::move(backends));
        camera.open(4, 2, 25);
        const cv::Mat white(2, 4, CV_8UC3, cv::Scalar(255, 255, 255));
        const cv::Mat black(2, 4, CV_8UC3, cv::Scalar(0, 0, 0));
        camera.send(white);
        camera.send_again();
        camera.send(black);
        camera.send_again();
        camera.close();

        Yuv4mpegFileBackend backend(dir.filePath("direct.y4m"));
        backend.open(4, 2, 25);
        backend.write_rgb(white);
        backend.write_again(black);  // the frame argument is that of the last write_rgb
        backend.close();

        const QByteArray white_frame =
            "FRAME\n" + QByteArray(8, char(235)) + QByteArray(4, char(128));
        const QByteArray black_frame =
            "FRAME\n" + QByteArray(8, char(16)) + QByteArray(4, char(128));
        const QByteArray header("YUV4MPEG2 W4 H2 F25:1 Ip A1:1 C420\n");
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), header + white_frame + white_frame + black_frame + black_frame);
        QFile direct(dir.filePath("direct.y4m"));
        QVERIFY(direct.open(QIODevice::ReadOnly));
        QCOMPARE(direct.readAll(), header + white_frame + white_frame);
    }

    void converts_only_what_changed_into_the_kept_frame() {
        // A frame said to differ only in its left half: the stream carries the new left half
        // and the kept right half, as a whole conversion of the new frame would.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        Yuv4mpegFileBackend backend(dir.filePath("out.y4m"));
        backend.open(4, 2, 25);
        backend.write_rgb(cv::Mat(2, 4, CV_8UC3, cv::Scalar(0, 0, 0)));
        cv::Mat half(2, 4, CV_8UC3, cv::Scalar(0, 0, 0));
        half.colRange(0, 2).setTo(cv::Scalar(255, 255, 255));
        backend.write_changed(half, {cv::Rect(0, 0, 2, 2)});
        backend.close();

        const QByteArray half_frame =
            "FRAME\n" + QByteArray("\xeb\xeb\x10\x10", 4).repeated(2) + QByteArray(4, char(128));
        QFile file(dir.filePath("out.y4m"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().endsWith(half_frame));
    }

    void replaces_an_existing_file() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("out.y4m");
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(1000, 'x'));
        old.close();

        Yuv4mpegFileBackend backend(path);
        backend.open(4, 2, 25);
        backend.close();

        QCOMPARE(QFileInfo(path).size(),
                 qint64(Yuv4mpegFileBackend::stream_header(4, 2, 25).size()));
    }

    void names_the_path_it_cannot_open() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("missing/out.y4m");
        Yuv4mpegFileBackend backend(path);
        try {
            backend.open(4, 2, 25);
            QFAIL("opened a file in a missing directory");
        } catch (const std::runtime_error& error) {
            QCOMPARE(QString::fromUtf8(error.what()),
                     "cannot open " + path + ": No such file or directory");
        }
    }

    void names_the_file_open_as_a_descriptor_data() {
        QTest::addColumn<QString>("name");  // of the open file "out", another, a link to it
        QTest::addColumn<bool>("same");
        QTest::newRow("its own path") << "out" << true;
        QTest::newRow("a link to it") << "link" << true;
        QTest::newRow("another file") << "other" << false;
        QTest::newRow("a missing file") << "missing" << false;
        QTest::newRow("no path") << "" << false;
    }
    void names_the_file_open_as_a_descriptor() {
        QFETCH(QString, name);
        QFETCH(bool, same);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile out(dir.filePath("out"));
        QVERIFY(out.open(QIODevice::WriteOnly));
        QFile other(dir.filePath("other"));
        QVERIFY(other.open(QIODevice::WriteOnly));
        QVERIFY(QFile::link(out.fileName(), dir.filePath("link")));
        const QString path = name.isEmpty() ? QString() : dir.filePath(name);
        QCOMPARE(names_file_open_as(path, out.handle()), same);
    }

    // With SIGPIPE's default action (which ends the process), a write into a pipe whose reader
    // has gone is an error of the output. SIGPIPE is blocked in the writing thread alone, from
    // open() to close(), and no SIGPIPE is left waiting for it.
    void a_reader_that_goes_away_is_an_error_not_a_signal() {
        const DefaultSigpipeAction deadly;
        QVERIFY(deadly.ok);
        NamedPipeWithReader pipe;
        QVERIFY(pipe.ok);

        struct Seen {
            bool blocked_before = true;
            bool blocked_while_open = false;
            bool blocked_after = true;
            bool pending_after = true;
            QString error;
        } seen;
        std::atomic<bool> opened{false};
        std::atomic<bool> go_on{false};
        std::thread writer([&] {
            seen.blocked_before = sigpipe_blocked_in_this_thread();
            Yuv4mpegFileBackend backend(pipe.path);
            backend.open(4, 2, 25);
            seen.blocked_while_open = sigpipe_blocked_in_this_thread();
            opened = true;
            while (!go_on) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            try {
                backend.write_rgb(cv::Mat(2, 4, CV_8UC3, cv::Scalar(1, 2, 3)));
            } catch (const std::runtime_error& error) {
                seen.error = QString::fromUtf8(error.what());
            }
            backend.close();
            seen.blocked_after = sigpipe_blocked_in_this_thread();
            sigset_t pending;
            sigemptyset(&pending);
            sigpending(&pending);
            seen.pending_after = sigismember(&pending, SIGPIPE) == 1;
        });
        QVERIFY(QTest::qWaitFor([&] { return opened.load(); }));
        const bool blocked_here =
            sigpipe_blocked_in_this_thread();  // while the writer holds it blocked
        pipe.let_go();
        go_on = true;
        writer.join();

        QVERIFY(!blocked_here);
        QVERIFY(!seen.blocked_before);
        QVERIFY(seen.blocked_while_open);
        QVERIFY2(seen.error.contains("broken pipe"), qPrintable(seen.error));
        QVERIFY(!seen.blocked_after);
        QVERIFY(!seen.pending_after);
    }

    // A size change where the stream's reader is (see StreamSink): a regular file and /dev/null
    // start over, a named pipe ends its stream for its reader before it carries the next, and
    // a pipe that this process also holds or a terminal refuses a second stream.
    void a_new_frame_size_on_each_kind_of_stream_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("seen");  // which streams the reader sees, and how
        QTest::newRow("regular file") << "regular file"
                                      << "the new one";
        QTest::newRow("/dev/null") << "/dev/null"
                                   << "none";
        QTest::newRow("named pipe") << "named pipe"
                                    << "each, one after the other";
        QTest::newRow("inherited pipe") << "inherited pipe"
                                        << "the first one; the new refused";
        QTest::newRow("held socket") << "held socket"
                                     << "the first one; the new refused";
        QTest::newRow("terminal") << "terminal"
                                  << "the first one; the new refused";
    }
    void a_new_frame_size_on_each_kind_of_stream() {
        QFETCH(QString, kind);
        QFETCH(QString, seen);
        StreamSink sink(kind);
        QVERIFY(sink.ok);
        const cv::Mat first = random_frame(8, 4);
        const cv::Mat second = random_frame(8, 4);
        const cv::Mat bigger = random_frame(10, 6);
        {
            Yuv4mpegFileBackend backend(sink.path);
            backend.open(8, 4, 25);
            backend.write_rgb(first);
            backend.write_rgb(second);
            backend.close();
        }
        Yuv4mpegFileBackend backend(sink.path);
        if (seen.endsWith("refused")) {
            try {
                backend.open(10, 6, 25);
                QFAIL("a second stream began");
            } catch (const StreamCannotStartOver& error) {
                QCOMPARE(QString::fromUtf8(error.what()),
                         "the program reading " + sink.path +
                             " cannot take a new frame size (10x6 after 8x4): a stream there "
                             "cannot start over");
            }
        } else {
            backend.open(10, 6, 25);
            backend.write_rgb(bigger);
            backend.close();
        }

        const QByteArray old_stream = header_of(8, 4) + record_of(first) + record_of(second);
        const QByteArray new_stream = header_of(10, 6) + record_of(bigger);
        const QList<QByteArray> expected = seen == "none"            ? QList<QByteArray>()
                                           : seen == "the new one"   ? QList{new_stream}
                                           : seen.startsWith("each") ? QList{old_stream, new_stream}
                                                                     : QList{old_stream};
        QCOMPARE(sink.seen(), expected);
    }

    // Where a stream cannot start over, the next output at the same size goes on with it.
    void a_stream_that_cannot_start_over_goes_on_at_its_size_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("inherited pipe") << "inherited pipe";
        QTest::newRow("held socket") << "held socket";
        QTest::newRow("terminal") << "terminal";
    }
    void a_stream_that_cannot_start_over_goes_on_at_its_size() {
        QFETCH(QString, kind);
        StreamSink sink(kind);
        QVERIFY(sink.ok);
        const cv::Mat frames[] = {random_frame(8, 4), random_frame(8, 4), random_frame(8, 4)};
        for (const auto& run : {std::vector<int>{0, 1}, std::vector<int>{2}}) {
            Yuv4mpegFileBackend backend(sink.path);
            backend.open(8, 4, 25);
            for (const int i : run) {
                backend.write_rgb(frames[i]);
            }
            backend.close();
        }
        QCOMPARE(sink.seen(), QList<QByteArray>{header_of(8, 4) + record_of(frames[0]) +
                                                record_of(frames[1]) + record_of(frames[2])});
    }

    // A stream cut inside a frame (its reader took nothing for the stall limit) is not gone on
    // with: the next frame would be read as the rest of the cut one.
    void a_stream_cut_inside_a_frame_is_not_gone_on_with() {
        StreamSink sink("inherited pipe");
        QVERIFY(sink.ok);
        const FileSinkLimits limits{std::chrono::seconds(1), std::chrono::milliseconds(100),
                                    std::chrono::milliseconds(5)};
        const cv::Mat frame = random_frame(1280, 720);  // more than a pipe holds
        {
            Yuv4mpegFileBackend backend(sink.path, limits);
            backend.open(1280, 720, 25);
            QVERIFY_THROWS_EXCEPTION(std::runtime_error, backend.write_rgb(frame));
            backend.close();
        }
        Yuv4mpegFileBackend backend(sink.path, limits);
        try {
            backend.open(1280, 720, 25);
            QFAIL("went on with a stream cut inside a frame");
        } catch (const StreamCannotStartOver& error) {
            QCOMPARE(QString::fromUtf8(error.what()),
                     "the stream into " + sink.path +
                         " ended inside a frame: a stream there cannot start over");
        }
    }

    // A reader that stops taking when the last frame went out whole leaves a stream that ends
    // on a frame boundary: the next output at its size goes on with it. The frames are small,
    // so that the pipe or the socket takes each whole or not at all until it is full.
    void a_stall_on_a_frame_boundary_leaves_a_stream_to_go_on_with_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("inherited pipe") << "inherited pipe";
        QTest::newRow("held socket") << "held socket";
    }
    void a_stall_on_a_frame_boundary_leaves_a_stream_to_go_on_with() {
        QFETCH(QString, kind);
        StreamSink sink(kind);
        QVERIFY(sink.ok);
        const FileSinkLimits limits{std::chrono::seconds(1), std::chrono::milliseconds(100),
                                    std::chrono::milliseconds(5)};
        const cv::Mat frame = random_frame(8, 4);
        int sent = 0;
        QString error;
        {
            Yuv4mpegFileBackend backend(sink.path, limits);
            backend.open(8, 4, 25);
            try {
                // Far more than a pipe or a socket holds.
                for (; sent < 1'000'000; ++sent) {
                    backend.write_rgb(frame);
                }
            } catch (const std::runtime_error& failure) {
                error = QString::fromUtf8(failure.what());
            }
            backend.close();
        }
        QVERIFY2(error.endsWith("has taken nothing for 100 ms"), qPrintable(error));

        Yuv4mpegFileBackend backend(sink.path, limits);
        QCOMPARE(open_error(backend, 8, 4), QString());
        QCOMPARE(sink.seen(), QList<QByteArray>{header_of(8, 4) + record_of(frame).repeated(sent)});
        const cv::Mat next = random_frame(8, 4);
        backend.write_rgb(next);
        backend.close();
        QCOMPARE(sink.seen(), QList<QByteArray>{record_of(next)});
    }

    // A stop the instant a one-stream output's descriptor is open (its reader came in that same
    // instant) sends nothing there. With no stream before it, none has begun: the next output
    // begins one with its header. After a stream at that size, that stream goes on: the next
    // output adds its frames, with no second header.
    void a_stop_right_after_the_open_leaves_the_one_stream_as_it_was_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("earlier");  // a stream went there before
        for (const char* kind : {"inherited pipe", "terminal"}) {
            QTest::addRow("%s, no stream before", kind) << kind << false;
            QTest::addRow("%s, after a stream", kind) << kind << true;
        }
    }
    void a_stop_right_after_the_open_leaves_the_one_stream_as_it_was() {
        QFETCH(QString, kind);
        QFETCH(bool, earlier);
        StreamSink sink(kind);
        QVERIFY(sink.ok);
        const cv::Mat first = random_frame(8, 4);
        const cv::Mat next = random_frame(8, 4);
        if (earlier) {
            Yuv4mpegFileBackend backend(sink.path);
            backend.open(8, 4, 25);
            backend.write_rgb(first);
            backend.close();
        }
        OpenWatch watch(sink.path);
        QVERIFY(watch.ok);
        {
            Yuv4mpegFileBackend stopped(sink.path);
            stopped.set_keep_waiting([&] { return !watch.opened(); });
            QVERIFY_THROWS_EXCEPTION(OutputStopped, stopped.open(8, 4, 25));
        }
        Yuv4mpegFileBackend backend(sink.path);
        QCOMPARE(open_error(backend, 8, 4), QString());
        backend.write_rgb(next);
        backend.close();
        const QByteArray before = earlier ? record_of(first) : QByteArray();
        QCOMPARE(sink.seen(), QList<QByteArray>{header_of(8, 4) + before + record_of(next)});
    }

    // A socket that this process holds (standard output handed over by a parent that reads the
    // other end) cannot be opened again through its name: the output writes a duplicate of it.
    // The descriptor itself stays open, and as blocking as it was for every process that shares
    // it; a reader that quits ends the output with an error, never the process.
    void a_held_socket_is_written_through_a_duplicate() {
        const DefaultSigpipeAction deadly;
        QVERIFY(deadly.ok);
        StreamSink sink("held socket");
        QVERIFY(sink.ok);
        const cv::Mat frame = random_frame(8, 4);
        {
            Yuv4mpegFileBackend backend(sink.path);
            backend.open(8, 4, 25);
            backend.write_rgb(frame);
            QCOMPARE(::fcntl(sink.held(), F_GETFL) & O_NONBLOCK, 0);
            backend.close();
        }
        QVERIFY(::fcntl(sink.held(), F_GETFD) >= 0);
        QCOMPARE(sink.seen(), QList<QByteArray>{header_of(8, 4) + record_of(frame)});

        Yuv4mpegFileBackend backend(sink.path);
        backend.open(8, 4, 25);
        sink.close_reader();
        try {
            backend.write_rgb(frame);
            QFAIL("wrote to a socket whose reader had quit");
        } catch (const std::runtime_error& error) {
            QCOMPARE(QString::fromUtf8(error.what()),
                     "the program reading " + sink.path + " has closed it (broken pipe)");
        }
    }

    // A frame under way when the output stops is finished; the stream that the reader sees
    // ends on a frame boundary, however slowly it reads.
    void a_stop_inside_a_frame_ends_the_stream_on_a_frame_boundary() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("pipe");
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        const cv::Mat frame = random_frame(1280, 720);  // more than a pipe holds
        const qint64 header = header_of(1280, 720).size();
        const qint64 record = record_of(frame).size();
        std::atomic<bool> keep{true};
        // The stop comes halfway through the second frame that the reader takes.
        PipeReader reader(path, 1, PipeReader::Pace::slow(), [&](qint64 read) {
            if (read >= header + record * 3 / 2) {
                keep = false;
            }
        });
        Yuv4mpegFileBackend backend(path);
        backend.set_keep_waiting([&] { return keep.load(); });
        backend.open(1280, 720, 25);
        while (keep) {
            backend.write_rgb(frame);
        }
        backend.close();

        const QList<ReadStream> streams = reader.streams();
        QCOMPARE(streams.size(), 1);
        const qint64 frames = (streams[0].size - header) / record;
        QCOMPARE(streams[0].size, header + frames * record);
        QVERIFY(frames >= 2);
    }

    void no_frame_begins_after_a_stop() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("out.y4m");
        bool keep = true;
        Yuv4mpegFileBackend backend(path);
        backend.set_keep_waiting([&] { return keep; });
        backend.open(8, 4, 25);
        const cv::Mat frame = random_frame(8, 4);
        backend.write_rgb(frame);
        keep = false;
        backend.write_rgb(frame);
        backend.write_again(frame);
        backend.write_changed(frame, {cv::Rect(0, 0, 2, 2)});
        backend.close();
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), header_of(8, 4) + record_of(frame));
    }

    // The stall limit counts from the reader's last take, not from the writer's last write: a
    // reader that takes a little every fifth of the limit (less than the pipe frees for a write,
    // so that the writer writes only every 1.6 limits) is never cut off, and one that stops
    // taking is cut off once the limit has passed. The limit is generous beside the reader's
    // pauses, so that a reader held up on a loaded machine still keeps within it.
    void a_reader_is_cut_off_only_after_taking_nothing_for_the_limit_data() {
        QTest::addColumn<int>("takes");  // how many times the reader takes 512 bytes; -1: until
                                         // the end
        QTest::newRow("slow and steady") << -1;
        QTest::newRow("stops taking") << 3;
    }
    void a_reader_is_cut_off_only_after_taking_nothing_for_the_limit() {
        QFETCH(int, takes);
        NamedPipeWithReader pipe;
        QVERIFY(pipe.ok);
        const int reader = pipe.reader;
        const std::chrono::milliseconds limit(1000);
        Yuv4mpegFileBackend backend(pipe.path, FileSinkLimits{std::chrono::seconds(1), limit,
                                                              std::chrono::milliseconds(5)});
        backend.open(64, 64, 25);
        // One page: a write must wait until the reader has taken all of it.
        QVERIFY(::fcntl(reader, F_SETPIPE_SZ, 4096) >= 0);

        std::atomic<bool> writing{true};
        std::atomic<qint64> last_take_ns{0};
        qint64 taken = 0;
        std::thread taker([&] {
            char buffer[512];
            for (int n = 0; writing && n != takes; ++n) {
                std::this_thread::sleep_for(limit / 5);
                const ssize_t got = ::read(reader, buffer, sizeof(buffer));
                if (got > 0) {
                    taken += got;
                    last_take_ns = std::chrono::steady_clock::now().time_since_epoch().count();
                }
            }
        });
        QString error;
        try {
            backend.write_rgb(random_frame(64, 64));
        } catch (const std::runtime_error& failure) {
            error = QString::fromUtf8(failure.what());
        }
        const auto ended = std::chrono::steady_clock::now().time_since_epoch();
        writing = false;
        taker.join();

        if (takes < 0) {
            QVERIFY2(error.isEmpty(), qPrintable(error));
            int queued = 0;
            QCOMPARE(::ioctl(reader, FIONREAD, &queued), 0);
            QCOMPARE(taken + queued, header_of(64, 64).size() + 6 + 64 * 64 * 3 / 2);
        } else {
            QVERIFY2(error.endsWith("has taken nothing for 1 s"), qPrintable(error));
            QCOMPARE(taken, qint64(takes * 512));
            QVERIFY(std::chrono::nanoseconds(ended.count() - last_take_ns) >= limit);
        }
    }

    // A reader that takes a whole pipeful now and then lets each write go on with a piece of the
    // frame: that progress restarts the stall limit, so a frame that goes out in many pieces
    // over far longer than the limit is not cut off. The reader here takes only between a wait
    // and the next write (it runs in the writer's keep-waiting check), so no wait ever sees room
    // in the pipe, nor its queue shorter than at the wait before.
    void a_frame_that_goes_out_in_pieces_is_not_cut_off_however_long_it_takes() {
        NamedPipeWithReader pipe;
        QVERIFY(pipe.ok);
        const int reader = pipe.reader;
        const std::chrono::milliseconds limit(1000);
        Yuv4mpegFileBackend backend(pipe.path, FileSinkLimits{std::chrono::seconds(1), limit,
                                                              std::chrono::milliseconds(5)});
        backend.open(160, 256, 25);                         // a frame of 15 pages
        QVERIFY(::fcntl(reader, F_SETPIPE_SZ, 4096) >= 0);  // one page

        qint64 taken = 0;
        int takes = 0;
        auto last_take = std::chrono::steady_clock::now();
        backend.set_keep_waiting([&] {
            const auto now = std::chrono::steady_clock::now();
            if (now - last_take >= limit / 10) {
                char page[4096];
                const ssize_t got = ::read(reader, page, sizeof(page));
                taken += std::max<ssize_t>(got, 0);
                takes += got > 0 ? 1 : 0;
                last_take = now;
            }
            return true;
        });
        QString error;
        try {
            backend.write_rgb(random_frame(160, 256));
        } catch (const std::runtime_error& failure) {
            error = QString::fromUtf8(failure.what());
        }

        QVERIFY2(error.isEmpty(), qPrintable(error));
        int queued = 0;
        QCOMPARE(::ioctl(reader, FIONREAD, &queued), 0);
        QCOMPARE(taken + queued, header_of(160, 256).size() + 6 + 160 * 256 * 3 / 2);
        QVERIFY2(takes >= 14, qPrintable(QString::number(takes)));  // over 1.4 limits
    }

    // A regular file that can take no more (here past a size limit, as on a full disk) ends the
    // output with the system's reason and keeps the header and every whole frame, and nothing of
    // the frame that did not fit.
    void a_file_that_can_take_no_more_keeps_whole_frames_data() {
        QTest::addColumn<qint64>("room");  // past the header and `whole` frames
        QTest::addColumn<int>("whole");    // frames that fit; -1: not even the header
        QTest::newRow("inside the header") << qint64(-20) << -1;
        QTest::newRow("inside a frame's marker") << qint64(3) << 1;
        QTest::newRow("inside a frame's picture") << qint64(4000) << 2;
        QTest::newRow("on a frame boundary") << qint64(0) << 2;
    }
    void a_file_that_can_take_no_more_keeps_whole_frames() {
        QFETCH(qint64, room);
        QFETCH(int, whole);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("out.y4m");
        const QByteArray header = header_of(64, 64);
        const cv::Mat frames[] = {random_frame(64, 64), random_frame(64, 64), random_frame(64, 64),
                                  random_frame(64, 64)};
        const qint64 record = record_of(frames[0]).size();
        const qint64 limit = header.size() + std::max(whole, 0) * record + room;

        // Writes past the limit fail with EFBIG (SIGXFSZ ignored, which would end the process).
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        struct sigaction found {};
        QCOMPARE(::sigaction(SIGXFSZ, &ignore, &found), 0);
        const auto restore_signal = qScopeGuard([&] { ::sigaction(SIGXFSZ, &found, nullptr); });
        rlimit size_limit{};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &size_limit), 0);
        const rlimit before = size_limit;
        size_limit.rlim_cur = rlim_t(limit);
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &size_limit), 0);
        auto restore_limit = qScopeGuard([&] { ::setrlimit(RLIMIT_FSIZE, &before); });

        QString error;
        int sent = 0;
        try {
            Yuv4mpegFileBackend backend(path);
            backend.open(64, 64, 25);
            for (const cv::Mat& frame : frames) {
                backend.write_rgb(frame);
                ++sent;
            }
        } catch (const std::runtime_error& failure) {
            error = QString::fromUtf8(failure.what());
        }
        restore_limit.dismiss();
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &before), 0);

        QCOMPARE(error, "cannot write to " + path + ": File too large");
        QCOMPARE(sent, std::max(whole, 0));
        QByteArray expected = whole < 0 ? QByteArray() : header;
        for (int i = 0; i < whole; ++i) {
            expected += record_of(frames[i]);
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.size(), expected.size());
        QCOMPARE(file.readAll(), expected);
    }

    // Only a pipe waits for a reader: a socket file gives the same error (ENXIO) at once, and
    // that is a failure to report, not a wait of the full limit.
    void a_socket_file_fails_without_waiting() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray path = QFile::encodeName(dir.filePath("socket"));
        const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(server >= 0);
        const auto close_server = qScopeGuard([&] { ::close(server); });
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        QVERIFY(path.size() < qsizetype(sizeof(address.sun_path)));
        std::memcpy(address.sun_path, path.constData(), path.size());
        QCOMPARE(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);

        Yuv4mpegFileBackend backend(QFile::decodeName(path),
                                    FileSinkLimits{std::chrono::hours(1), std::chrono::hours(1),
                                                   std::chrono::milliseconds(5)});
        try {
            backend.open(4, 2, 25);
            QFAIL("opened a socket file");
        } catch (const std::runtime_error& error) {
            QCOMPARE(QString::fromUtf8(error.what()),
                     "cannot open " + QFile::decodeName(path) + ": No such device or address");
        }
    }

    // An output stopped before it opens its file opens nothing: a reader that is already there
    // gets no stream, and a regular file keeps what it holds.
    void a_stopped_output_opens_nothing_data() {
        QTest::addColumn<bool>("pipe");
        QTest::newRow("regular file") << false;
        QTest::newRow("named pipe with a reader") << true;
    }
    void a_stopped_output_opens_nothing() {
        QFETCH(bool, pipe);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        std::optional<NamedPipeWithReader> named_pipe;
        if (pipe) {
            named_pipe.emplace();
            QVERIFY(named_pipe->ok);
        }
        const QString path = pipe ? named_pipe->path : dir.filePath("out.y4m");
        const QByteArray earlier = header_of(8, 4) + record_of(random_frame(8, 4));
        if (!pipe) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(earlier), earlier.size());
        }
        OpenWatch watch(path);
        QVERIFY(watch.ok);

        Yuv4mpegFileBackend backend(path);
        backend.set_keep_waiting([] { return false; });
        QVERIFY_THROWS_EXCEPTION(OutputStopped, backend.open(8, 4, 25));

        QVERIFY(!watch.opened());
        if (!pipe) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), earlier);
        }
    }

    // A stop that comes right after the pipe was opened (its reader came in the same instant)
    // leaves that reader an empty stream, handed over as every ended stream is: the next output
    // waits until that reader has let go of the pipe, so that its header never goes to a reader
    // that has already seen its stream end.
    void an_open_that_a_stop_came_right_after_hands_its_reader_over() {
        NamedPipeWithReader pipe;
        QVERIFY(pipe.ok);
        const QString& path = pipe.path;
        OpenWatch watch(path);
        QVERIFY(watch.ok);
        const FileSinkLimits limits{std::chrono::milliseconds(300), std::chrono::seconds(5),
                                    std::chrono::milliseconds(5)};
        {
            Yuv4mpegFileBackend stopped(path, limits);
            // Stopped the instant the pipe is open.
            stopped.set_keep_waiting([&] { return !watch.opened(); });
            QVERIFY_THROWS_EXCEPTION(OutputStopped, stopped.open(8, 4, 25));
        }
        QCOMPARE(read_waiting(pipe.reader), QByteArray());  // the end of an empty stream

        Yuv4mpegFileBackend next(path, limits);
        try {
            next.open(8, 4, 25);
            QFAIL("the next stream began while the reader of the empty one still held the pipe");
        } catch (const std::runtime_error& error) {
            QVERIFY2(QByteArray(error.what()).contains("to let go of it"), error.what());
        }
        QCOMPARE(read_waiting(pipe.reader), QByteArray());

        // The reader lets go and opens the pipe again: the next stream is its own.
        pipe.let_go();
        QVERIFY(pipe.open_reader());
        const cv::Mat frame = random_frame(8, 4);
        next.open(8, 4, 25);
        next.write_rgb(frame);
        next.close();
        QCOMPARE(read_waiting(pipe.reader), header_of(8, 4) + record_of(frame));
    }

    // Waiting for a pipe's reader ends as soon as the owner stops, however long the limit.
    void a_stop_ends_the_wait_for_a_reader() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("pipe");
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        Yuv4mpegFileBackend backend(path,
                                    FileSinkLimits{std::chrono::hours(1), std::chrono::hours(1),
                                                   std::chrono::milliseconds(5)});
        std::atomic<bool> keep{true};
        std::atomic<int> asked{0};
        backend.set_keep_waiting([&] {
            ++asked;
            return keep.load();
        });
        std::thread stopper([&] {
            while (asked < 3) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            keep = false;
        });
        QVERIFY_THROWS_EXCEPTION(OutputStopped, backend.open(4, 2, 25));
        stopper.join();
    }
};

QTEST_GUILESS_MAIN(TestYuv4mpegFileBackend)
#include "tst_yuv4mpeg_file_backend.moc"
