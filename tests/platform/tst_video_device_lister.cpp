#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include "platform/capture_module.h"
#include "platform/video_device_lister.h"
#include "support/fake_capture_source.h"
#include "workers/get_camera_list.h"

using namespace lumora;

namespace {

// Everything written to the process's standard error while `run` runs.
template <class Run>
QByteArray standard_error_of(Run run) {
    QTemporaryFile capture;
    if (!capture.open()) {
        return "(cannot capture standard error)";
    }
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(capture.handle(), STDERR_FILENO);
    run();
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    capture.seek(0);
    return capture.readAll();
}

}  // namespace

// The platform's own device list (Qt Multimedia) and capture probe (OpenCV) on this machine,
// headless. Whatever devices the machine has, both must work without a display.
class TestVideoDeviceLister : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // The probe opens devices through the program directory's capture module.
        use_capture_module_for_tests(QStringLiteral(LUMORA_PROGRAM_DIR "/") +
                                     capture_module_file_name());
        qunsetenv("OPENCV_LOG_LEVEL");
    }

    void lists_and_probes_headless() {
        const auto lister = make_platform_video_device_lister();
        const QList<VideoInput> inputs = lister->video_inputs();
        for (const VideoInput& input : inputs) {
            QVERIFY(!input.id.isEmpty());
            QVERIFY(QStringList({"UnspecifiedPosition", "FrontFace", "BackFace"})
                        .contains(input.position));
        }
        for (int index = 0; index < GetVideoList::kProbedIndexes; ++index) {
            lister->capture_index_opens(index);  // must not throw
        }
    }

    void a_scan_reports_success() {
        GetVideoList lister;
        bool status = false;
        int reports = 0;
        connect(&lister, &GetVideoList::signal, this, [&](bool s, const QList<DeviceRecord>&) {
            status = s;
            ++reports;
        });
        lister.get_video_devices();
        QCOMPARE(reports, 1);
        QVERIFY(status);
        QVERIFY2(lister.last_error().isEmpty(), qPrintable(lister.last_error()));
    }

    // Only an index whose device node exists is opened; the others are not tried at all.
    void the_probe_opens_only_indexes_with_a_device_node_data() {
        QTest::addColumn<QStringList>("nodes");
        QTest::addColumn<QList<int>>("opened");
        QTest::newRow("no nodes") << QStringList() << QList<int>();
        QTest::newRow("two of five") << QStringList{"video1", "video3"} << QList<int>{1, 3};
        QTest::newRow("all five") << QStringList{"video0", "video1", "video2", "video3", "video4"}
                                  << QList<int>{0, 1, 2, 3, 4};
        // Names that are no capture index's node.
        QTest::newRow("other nodes")
            << QStringList{"video10", "video", "video2x", "media0", "vbi3"} << QList<int>();
    }
    void the_probe_opens_only_indexes_with_a_device_node() {
        QFETCH(QStringList, nodes);
        QFETCH(QList<int>, opened);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        for (const QString& node : nodes) {
            QFile file(folder.filePath(node));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        EventLog log;
        auto camera = std::make_shared<FakeCamera>();
        camera->log = &log;
        const auto lister = make_video_device_lister(folder.path(), fake_factory(camera));

        QList<int> answered;
        for (int index = 0; index < GetVideoList::kProbedIndexes; ++index) {
            if (lister->capture_index_opens(index)) {
                answered << index;
            }
        }
        QCOMPARE(answered, opened);
        QStringList expected;
        for (int index : opened) {
            expected << QStringLiteral("open %1").arg(index) << QStringLiteral("release");
        }
        QCOMPARE(log.events(), expected);
    }

    // Without a device folder (a platform without device nodes) every index is tried.
    void without_a_device_folder_every_index_is_tried() {
        EventLog log;
        auto camera = std::make_shared<FakeCamera>();
        camera->log = &log;
        camera->failing_opens = {1, 3, 5};
        const auto lister = make_video_device_lister(std::nullopt, fake_factory(camera));
        QList<int> answered;
        for (int index = 0; index < GetVideoList::kProbedIndexes; ++index) {
            if (lister->capture_index_opens(index)) {
                answered << index;
            }
        }
        QCOMPARE(answered, QList<int>({1, 3}));
        QCOMPARE(camera->opens, 5);
    }

    // A device node whose device does not open (gone, or not a camera) is reported in the status
    // box; the capture library writes nothing of it to the terminal.
    void a_device_that_does_not_open_writes_nothing_to_standard_error() {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        // A node here, so that the probe is tried; OpenCV opens the index's node in /dev, which
        // this machine does not have with this number.
        constexpr int kAbsentIndex = 63;
        if (QFile::exists(QStringLiteral("/dev/video%1").arg(kAbsentIndex))) {
            QSKIP("this machine has a capture device with the index the test takes for absent");
        }
        QFile node(folder.filePath(QStringLiteral("video%1").arg(kAbsentIndex)));
        QVERIFY(node.open(QIODevice::WriteOnly));
        const auto lister = make_video_device_lister(folder.path(), &make_opencv_capture_source);
        bool opened = true;
        const QByteArray written =
            standard_error_of([&] { opened = lister->capture_index_opens(kAbsentIndex); });
        QVERIFY(!opened);
        QVERIFY2(written.isEmpty(), written.constData());
    }
};

QTEST_MAIN(TestVideoDeviceLister)
#include "tst_video_device_lister.moc"
