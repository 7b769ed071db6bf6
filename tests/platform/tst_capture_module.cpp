// The capture module is loaded from the program directory only, and a module that cannot be
// loaded makes sources that fail to open with the loader's reason rather than crash.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "core/program_files.h"
#include "platform/capture_file_source.h"
#include "platform/capture_module.h"
#include "platform/video_device_lister.h"
#include "support/fake_clock.h"
#include "support/fake_video_device_lister.h"

using namespace lumora;

class TestCaptureModule : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    static QString program_module() {
        return QStringLiteral(LUMORA_PROGRAM_DIR "/") + capture_module_file_name();
    }

private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }
    void cleanup() { qunsetenv("LUMORA_CAPTURE_FILE"); }

    // First, before any test seam: this test program does not lie in the program directory, so
    // there is no module beside it, and the one in the current directory is not taken either.
    void the_module_is_looked_for_beside_the_executable_only() {
        const QString current = QDir::currentPath();
        QVERIFY(QDir::setCurrent(QStringLiteral(LUMORA_PROGRAM_DIR)));
        QVERIFY(QFile::exists(capture_module_file_name()));
        const CaptureModule module = capture_module();
        QVERIFY(QDir::setCurrent(current));
        QVERIFY(module.make_opencv_capture_source == nullptr);
        QVERIFY2(
            module.error.contains(QDir(program_directory()).filePath(capture_module_file_name())),
            qPrintable(module.error));
    }

    void the_program_module_loads() {
        const CaptureModule module = load_capture_module(program_module());
        QVERIFY2(module.error.isEmpty(), qPrintable(module.error));
        QVERIFY(module.make_opencv_capture_source != nullptr);
        QVERIFY(module.make_capture_file_source != nullptr);
        const std::unique_ptr<CaptureSource> source(module.make_opencv_capture_source());
        QVERIFY(source != nullptr);
        QVERIFY(!source->open(-7));  // no such device
        QCOMPARE(source->open_failure(), QString());
    }

    void a_module_that_does_not_serve_names_why_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing") << dir.filePath("liblumora_missing.so")
                                 << QStringLiteral("does not load");
        QFile text(dir.filePath("libnot_a_library.so"));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("not a library\n");
        text.close();
        QTest::newRow("not a library") << text.fileName() << QStringLiteral("does not load");
        QTest::newRow("without the entry points")
            << QStringLiteral(LUMORA_TEST_NOT_A_CAPTURE_MODULE) << QStringLiteral("lacks");
        QTest::newRow("relative") << capture_module_file_name() << QStringLiteral("not absolute");
    }
    void a_module_that_does_not_serve_names_why() {
        QFETCH(QString, path);
        QFETCH(QString, reason);
        const CaptureModule module = load_capture_module(path);
        QVERIFY(module.make_opencv_capture_source == nullptr);
        QVERIFY(module.make_capture_file_source == nullptr);
        QVERIFY2(module.error.contains(reason), qPrintable(module.error));
    }

    // Every road to a capture source fails the way a device that does not open fails.
    void without_the_module_every_source_fails_to_open_with_the_reason() {
        use_capture_module_for_tests(dir.filePath("liblumora_missing.so"));

        const std::unique_ptr<CaptureSource> device = make_opencv_capture_source();
        QVERIFY(!device->open(0));
        QVERIFY2(device->open_failure().contains("does not load"),
                 qPrintable(device->open_failure()));
        cv::Mat frame;
        QVERIFY(!device->read(frame));
        device->release();

        QFile video(dir.filePath("clip.avi"));
        QVERIFY(video.open(QIODevice::WriteOnly));
        video.close();
        const auto file = make_capture_file_source(video.fileName(), std::make_shared<FakeClock>());
        QVERIFY(!file->open(kCaptureFileDeviceIndex));
        QVERIFY(file->open_failure().contains("does not load"));

        qputenv("LUMORA_CAPTURE_FILE", QFile::encodeName(video.fileName()));
        const std::unique_ptr<CaptureSource> platform = make_platform_capture_source();
        for (const int index : {kCaptureFileDeviceIndex, 0}) {
            QVERIFY(!platform->open(index));
            QVERIFY(platform->open_failure().contains("does not load"));
        }

        // The listing names the file and the reason; the device probe just finds nothing. (A
        // fake stands in for the multimedia layer's list, which is not under test here.)
        const std::unique_ptr<VideoDeviceLister> listing = with_capture_file(
            std::make_unique<FakeVideoDeviceLister>(QList<VideoInput>{}, std::set<int>{}),
            video.fileName());
        try {
            listing->video_inputs();
            QFAIL("listed a capture file that cannot be played");
        } catch (const std::runtime_error& e) {
            const QString error = QString::fromUtf8(e.what());
            QVERIFY2(error.contains(video.fileName()) && error.contains("does not load"),
                     qPrintable(error));
        }
        const std::unique_ptr<VideoDeviceLister> lister = make_platform_video_device_lister();
        QVERIFY(!lister->capture_index_opens(0));
    }

    // The seam names another file; the module is then loaded once, not per source.
    void the_module_is_loaded_once() {
        use_capture_module_for_tests(program_module());
        const CaptureModule first = capture_module();
        QVERIFY2(first.error.isEmpty(), qPrintable(first.error));
        QVERIFY(capture_module().make_opencv_capture_source == first.make_opencv_capture_source);
        QVERIFY(make_opencv_capture_source()->open_failure().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestCaptureModule)
#include "tst_capture_module.moc"
