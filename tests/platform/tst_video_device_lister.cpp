#include <QTest>

#include "platform/capture_module.h"
#include "platform/video_device_lister.h"
#include "workers/get_camera_list.h"

using namespace lumora;

// The platform's own device list (Qt Multimedia) and capture probe (OpenCV) on this machine,
// headless. Whatever devices the machine has, both must work without a display.
class TestVideoDeviceLister : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // The probe opens devices through the program directory's capture module.
        use_capture_module_for_tests(QStringLiteral(LUMORA_PROGRAM_DIR "/") +
                                     capture_module_file_name());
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
};

QTEST_MAIN(TestVideoDeviceLister)
#include "tst_video_device_lister.moc"
