#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <thread>

#include "platform/i420.h"
#include "platform/virtual_camera_output.h"
#include "platform/yuv4mpeg_file_backend.h"

using namespace lumora;

Q_DECLARE_METATYPE(cv::Mat)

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
    // has gone is an error of the output, and no SIGPIPE is left waiting for the thread.
    void a_reader_that_goes_away_is_an_error_not_a_signal() {
        // The action may have been inherited as "ignore"; the test wants the one that kills.
        struct sigaction deadly {};
        deadly.sa_handler = SIG_DFL;
        struct sigaction inherited {};
        QCOMPARE(sigaction(SIGPIPE, &deadly, &inherited), 0);
        const auto restore = qScopeGuard([&] { sigaction(SIGPIPE, &inherited, nullptr); });
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("pipe");
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        const int reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
        QVERIFY(reader >= 0);

        Yuv4mpegFileBackend backend(path);
        backend.open(4, 2, 25);
        ::close(reader);
        try {
            backend.write_rgb(cv::Mat(2, 4, CV_8UC3, cv::Scalar(1, 2, 3)));
            QFAIL("wrote into a pipe nobody reads");
        } catch (const std::runtime_error& error) {
            QVERIFY2(QString::fromUtf8(error.what()).contains("broken pipe"), error.what());
        }
        sigset_t pending;
        sigemptyset(&pending);
        QCOMPARE(sigpending(&pending), 0);
        QVERIFY(!sigismember(&pending, SIGPIPE));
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
