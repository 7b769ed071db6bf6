// The capture-file stand-in: a video file played as a capture device, listed beside the real
// devices when LUMORA_CAPTURE_FILE names it.
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include "platform/capture_file_source.h"
#include "platform/capture_module.h"
#include "support/fake_clock.h"
#include "support/fake_video_device_lister.h"
#include "support/refused_paths.h"

using namespace lumora;

namespace {

// B,G,R colours of the test video's frames; MJPEG keeps flat colours within a few levels.
const std::vector<cv::Scalar> kColours = {{200, 30, 30}, {30, 200, 30}, {30, 30, 200}};

bool near(const cv::Mat& frame, const cv::Scalar& colour) {
    const cv::Scalar mean = cv::mean(frame);
    for (int c = 0; c < 3; ++c) {
        if (std::abs(mean[c] - colour[c]) > 12) {
            return false;
        }
    }
    return true;
}

}  // namespace

class TestCaptureFileSource : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString video;

    static QString write_video(const QString& path, double fps) {
        cv::VideoWriter writer(QFile::encodeName(path).toStdString(),
                               cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), fps, cv::Size(64, 48));
        for (const cv::Scalar& colour : kColours) {
            writer.write(cv::Mat(48, 64, CV_8UC3, colour));
        }
        return writer.isOpened() ? path : QString();
    }

private slots:
    void initTestCase() {
        // The players live in the program directory's capture module.
        use_capture_module_for_tests(QStringLiteral(LUMORA_PROGRAM_DIR "/") +
                                     capture_module_file_name());
        QVERIFY(dir.isValid());
        video = write_video(dir.filePath("three.avi"), 25);
        QVERIFY2(!video.isEmpty(), "OpenCV cannot write an MJPEG test video");
    }
    void cleanup() { qunsetenv("LUMORA_CAPTURE_FILE"); }

    void the_file_names_its_frame_size() {
        QCOMPARE(capture_file_frame_size(video), QSize(64, 48));
    }

    // Only a regular file goes to the player (which opens it by name and would wait for good on
    // a pipe); what else the path names is said.
    void a_file_that_is_no_video_fails_with_its_name_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("failure");  // open_failure(); empty: the player refused it
        QTest::newRow("missing") << dir.filePath("missing.avi") << "the file does not exist";
        QTest::newRow("a directory") << dir.path() << "it is a folder, not a regular file";
        // Read as a pipeline by another back-end; here it names no file, so nothing runs.
        QTest::newRow("a pipeline")
            << QStringLiteral("videotestsrc ! videoconvert ! appsink") << "the file does not exist";
        QVERIFY(lay_refused_path("pipe", dir.filePath("pipe.avi"), 0));
        QTest::newRow("a pipe") << dir.filePath("pipe.avi") << "it is a pipe, not a regular file";
        QVERIFY(lay_refused_path("device", dir.filePath("zero.avi"), 0));
        QTest::newRow("a device") << dir.filePath("zero.avi")
                                  << "it is a device, not a regular file";
        QVERIFY(lay_refused_path("unreadable", dir.filePath("loop.avi"), 0));
        QTest::newRow("unreadable")
            << dir.filePath("loop.avi") << "it cannot be read: Too many levels of symbolic links";
        QFile text(dir.filePath("notes.txt"));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("not a video\n");
        QTest::newRow("not a video") << text.fileName() << "";
    }
    void a_file_that_is_no_video_fails_with_its_name() {
        QFETCH(QString, path);
        QFETCH(QString, failure);
        try {
            capture_file_frame_size(path);
            QFAIL("no error");
        } catch (const std::runtime_error& e) {
            const QString what = QString::fromUtf8(e.what());
            QVERIFY2(what.contains(path) && what.contains(failure), e.what());
        }
        const auto source = make_capture_file_source(path, std::make_shared<FakeClock>());
        QVERIFY(!source->open(kCaptureFileDeviceIndex));
        QCOMPARE(source->open_failure(), failure);
    }

    // Frames come in the file's order at the file's rate, and the file starts again after its
    // last frame.
    void the_file_plays_at_its_rate_and_loops() {
        auto clock = std::make_shared<FakeClock>(100.0);
        const auto source = make_capture_file_source(video, clock);
        QVERIFY(!source->open(0));  // a device index is not the stand-in's
        QVERIFY(source->open(kCaptureFileDeviceIndex));
        QCOMPARE(source->frame_period(), 1.0 / 25);
        QCOMPARE(source->frame_size(), QSize(64, 48));
        source->set_frame_size(1920, 1080);  // ignored
        cv::Mat frame;
        for (int n = 0; n < 7; ++n) {
            QVERIFY(source->read(frame));
            QCOMPARE(frame.size(), cv::Size(64, 48));
            QVERIFY2(near(frame, kColours[static_cast<std::size_t>(n) % 3]),
                     qPrintable(QString::number(n)));
            QCOMPARE(clock->monotonic_seconds(), 100.0 + n / 25.0);
        }
        source->release();
        QVERIFY(!source->read(frame));
    }

    // A rate too low to keep a stop prompt (or none) plays at the fallback rate.
    void an_unusable_rate_plays_at_the_fallback() {
        const QString slow = write_video(dir.filePath("slow.avi"), 1);
        QVERIFY(!slow.isEmpty());
        const auto source = make_capture_file_source(slow, std::make_shared<FakeClock>());
        QVERIFY(source->open(kCaptureFileDeviceIndex));
        QCOMPARE(source->frame_period(), 1.0 / CaptureFileSource::kFallbackFps);
    }

    void the_platform_source_opens_the_stand_in_only_when_a_file_is_named() {
        QVERIFY(!make_platform_capture_source()->open(kCaptureFileDeviceIndex));
        qputenv("LUMORA_CAPTURE_FILE", QFile::encodeName(video));
        const std::unique_ptr<CaptureSource> source = make_platform_capture_source();
        QVERIFY(source->open(kCaptureFileDeviceIndex));
        cv::Mat frame;
        QVERIFY(source->read(frame));
        QVERIFY(near(frame, kColours[0]));
        source->release();
    }

    void the_listing_adds_the_stand_in_last() {
        QList<VideoInput> real = {
            {"usb", "USB Camera", "FrontFace", {QSize(640, 480)}, std::nullopt}};
        auto fake = std::make_unique<FakeVideoDeviceLister>(real, std::set<int>{2});
        const std::unique_ptr<VideoDeviceLister> lister = with_capture_file(std::move(fake), video);
        const QList<VideoInput> inputs = lister->video_inputs();
        QCOMPARE(inputs.size(), 2);
        QCOMPARE(inputs[0].description, QStringLiteral("USB Camera"));
        QCOMPARE(inputs[1].description, QStringLiteral("Capture file: three.avi"));
        QCOMPARE(inputs[1].frame_sizes, QList<QSize>{QSize(64, 48)});
        QCOMPARE(inputs[1].capture_index, std::optional<int>(kCaptureFileDeviceIndex));
        QVERIFY(lister->capture_index_opens(2));
        QVERIFY(!lister->capture_index_opens(0));

        auto broken = with_capture_file(
            std::make_unique<FakeVideoDeviceLister>(real, std::set<int>{}), dir.filePath("gone"));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, broken->video_inputs());
    }
};

QTEST_GUILESS_MAIN(TestCaptureFileSource)
#include "tst_capture_file_source.moc"
