#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <opencv2/imgcodecs.hpp>

#include "platform/capture_module.h"
#include "support/fake_capture_source.h"
#include "support/fake_clock.h"
#include "workers/camera_onnx_processing.h"
#include "workers/worker_thread.h"

using namespace lumora;

Q_DECLARE_METATYPE(cv::Mat)

namespace {

const QString kPassEnd = QStringLiteral("signal(true, false, null)");
const QString kWorkerEnd = QStringLiteral("signal(false, false, null)");
const QString kFrame = QStringLiteral("frame 64x36");

QString describe(bool running, bool device_running, const QImage& image) {
    if (running && device_running) {
        return QStringLiteral("frame %1x%2").arg(image.width()).arg(image.height());
    }
    return QStringLiteral("signal(%1, %2, %3)")
        .arg(running ? "true" : "false", device_running ? "true" : "false",
             image.isNull() ? "null" : "image");
}

// A worker over a fake camera and a fake clock. seg_camera runs on the calling thread, so the
// signals arrive directly and the log holds the exact order of events.
struct Harness {
    EventLog log;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<FakeCamera> camera = std::make_shared<FakeCamera>();
    std::unique_ptr<CameraProcessing> worker;
    QList<QImage> frames;

    explicit Harness(const QString& open_pphumanseg = QStringLiteral("off"),
                     std::shared_ptr<ModelSession> sess = nullptr,
                     QSize resolution = QSize(640, 360)) {
        camera->log = &log;
        camera->clock = clock.get();
        const QSize target = sess ? sess->target_size() : QSize(256, 144);
        const QString input = sess ? sess->input_name() : QString();
        const QString output = sess ? sess->output_name() : QString();
        worker = std::make_unique<CameraProcessing>(0, resolution, open_pphumanseg, target, sess,
                                                    input, output);
        worker->set_capture_source_factory(fake_factory(camera));
        worker->set_clock(clock);
        QObject::connect(worker.get(), &CameraProcessing::signal,
                         [this](bool running, bool device_running, const QImage& image) {
                             log.add(describe(running, device_running, image));
                             if (running && device_running) {
                                 frames.append(image);
                             }
                         });
        QObject::connect(worker.get(), &CameraProcessing::error_signal,
                         [this](const QString& error) { log.add("error: " + error); });
    }

    void stop() {
        worker->stop_video_capture();
        worker->stop_video_capture_device();
    }

    void set_switch(const QString& value) {
        CaptureSettings s = worker->settings();
        s.open_pphumanseg = value;
        worker->set_settings(s);
    }
};

QStringList repeat(const QString& event, int times) {
    QStringList list;
    for (int i = 0; i < times; ++i) {
        list << event;
    }
    return list;
}

}  // namespace

class TestCameraProcessing : public QObject {
    Q_OBJECT

private slots:
    void frames_flow_until_the_stop_protocol() {
        Harness h;
        h.camera->on_read = [&](int n) {
            if (n == 3) {
                h.stop();
            }
        };
        h.worker->seg_camera();
        QCOMPARE(h.log.events(), QStringList({"open 0", "ask 640x360"}) + repeat(kFrame, 3) +
                                     QStringList({kPassEnd, "release", kWorkerEnd}));
        QCOMPARE(h.frames.size(), 3);
        for (const QImage& frame : h.frames) {
            QCOMPARE(frame.format(), QImage::Format_RGBA8888);
            QCOMPARE(frame.pixelColor(5, 5), QColor(30, 20, 10, 255));  // B,G,R 10,20,30
        }
        QVERIFY(!h.worker->video_capture_is_running());
        QVERIFY(h.worker->last_error().isEmpty());
    }

    void stop_video_capture_alone_lets_the_pass_run() {
        Harness h;
        h.camera->on_read = [&](int n) {
            if (n == 2) {
                h.worker->stop_video_capture();
            }
            if (n == 5) {
                h.worker->stop_video_capture_device();
            }
        };
        h.worker->seg_camera();
        QCOMPARE(h.log.events(), QStringList({"open 0", "ask 640x360"}) + repeat(kFrame, 5) +
                                     QStringList({kPassEnd, "release", kWorkerEnd}));
    }

    void stop_device_alone_reopens_with_the_settings_then_current() {
        Harness h;
        h.camera->on_read = [&](int n) {
            if (n == 2) {
                h.worker->set_settings({2, QSize(320, 240), "off"});
                h.worker->stop_video_capture_device();
            }
            if (n == 4) {
                h.stop();
            }
        };
        h.worker->seg_camera();
        QCOMPARE(h.log.events(), QStringList({"open 0", "ask 640x360", kFrame, kFrame, kPassEnd,
                                              "release", "open 2", "ask 320x240", kFrame, kFrame,
                                              kPassEnd, "release", kWorkerEnd}));
        QCOMPARE(h.clock->sleep_count(), 0);  // a requested restart does not wait
    }

    void a_failed_read_reopens_after_a_back_off() {
        Harness h;
        h.camera->failing_reads = {2, 3};
        h.camera->on_read = [&](int n) {
            if (n == 5) {
                h.stop();
            }
        };
        h.worker->seg_camera();
        QCOMPARE(h.log.events(),
                 QStringList({"open 0", "ask 640x360", kFrame, "read failed", kPassEnd, "release",
                              "open 0", "ask 640x360", "read failed", kPassEnd, "release", "open 0",
                              "ask 640x360", kFrame, kFrame, kPassEnd, "release", kWorkerEnd}));
        const std::vector<double> opens = h.camera->open_times;
        QCOMPARE(opens.size(), std::size_t{3});
        for (std::size_t i = 1; i < opens.size(); ++i) {
            QVERIFY2(opens[i] - opens[i - 1] >= CameraProcessing::kReopenBackoffSeconds - 1e-9,
                     qPrintable(QString::number(opens[i] - opens[i - 1])));
        }
    }

    void a_stop_during_the_back_off_ends_the_worker_at_once() {
        Harness h;
        h.camera->failing_reads = {1};
        h.clock->set_on_sleep([&](double) { h.stop(); });
        h.camera->on_read = [&](int n) {
            if (n == 20) {
                h.stop();  // only reached if the worker reopened without waiting
            }
        };
        const double start = h.clock->monotonic_seconds();
        h.worker->seg_camera();
        QCOMPARE(h.log.events(), QStringList({"open 0", "ask 640x360", "read failed", kPassEnd,
                                              "release", kWorkerEnd}));
        QCOMPARE(h.clock->sleep_count(), 1);
        // The stop cut the wait short instead of sitting out the whole back-off.
        QVERIFY(h.clock->monotonic_seconds() - start < CameraProcessing::kReopenBackoffSeconds / 2);
    }

    // A device that names no frame size is captured at its own: no size is asked for.
    void an_empty_frame_size_leaves_the_device_at_its_own() {
        Harness h(QStringLiteral("off"), nullptr, QSize());
        h.camera->on_read = [&](int n) {
            if (n == 2) {
                h.stop();
            }
        };
        h.worker->seg_camera();
        QCOMPARE(h.log.events(),
                 QStringList({"open 0", kFrame, kFrame, kPassEnd, "release", kWorkerEnd}));
        QCOMPARE(h.frames.first().size(), h.camera->delivered);
    }

    // A stop that lands after the run flag was found set but before the device flag is re-armed
    // must still end the worker. The fake makes its source exactly in that window.
    void a_stop_between_passes_is_not_lost() {
        Harness h;
        h.camera->on_read = [&](int n) {
            if (n == 2) {
                h.worker->stop_video_capture_device();  // ask for a new pass
            }
            if (n == 40) {
                h.stop();  // only reached if the stop below was lost
            }
        };
        h.camera->on_create = [&](int n) {
            if (n == 2) {
                h.stop();
            }
        };
        h.worker->seg_camera();
        QCOMPARE(h.log.events(), QStringList({"open 0", "ask 640x360", kFrame, kFrame, kPassEnd,
                                              "release", kWorkerEnd}));
    }

    void an_error_ends_the_worker_and_says_why_data() {
        QTest::addColumn<QSize>("resolution");
        QTest::addColumn<int>("failing_open");
        QTest::addColumn<QStringList>("expected");
        const QString ended = QStringLiteral("error: Fail to open camera");
        QTest::newRow("device does not open")
            << QSize(640, 360) << 1 << QStringList({"open 0 failed", ended, kWorkerEnd});
        QTest::newRow("device does not reopen")
            << QSize(640, 360) << 2
            << QStringList({"open 0", "ask 640x360", kFrame, kPassEnd, "release", "open 0 failed",
                            ended, kWorkerEnd});
    }
    void an_error_ends_the_worker_and_says_why() {
        QFETCH(QSize, resolution);
        QFETCH(int, failing_open);
        QFETCH(QStringList, expected);
        Harness h(QStringLiteral("off"), nullptr, resolution);
        h.camera->failing_opens = {failing_open};
        h.camera->on_read = [&](int n) {
            if (n == 1) {
                h.worker->stop_video_capture_device();
            }
        };
        h.worker->seg_camera();
        QCOMPARE(h.log.events(), expected);
        QVERIFY(!h.worker->video_capture_is_running());
        QVERIFY(!h.worker->video_capture_device_is_running());
        QCOMPARE("error: " + h.worker->last_error(), expected[expected.size() - 2]);
    }

    // The tiny model sees no person in a frame whose red byte is below 128, so a segmented frame
    // is transparent black while an unsegmented one is opaque.
    void the_segmentation_switch_is_read_for_every_frame() {
        const auto session = ModelSession::open(QStringLiteral(LUMORA_TEST_MODEL_FILE));
        Harness h(QStringLiteral("off"), session);
        h.camera->on_read = [&](int n) {
            if (n == 2) {
                h.set_switch("on");
            }
            if (n == 3) {
                h.set_switch("On");  // only exactly "on" switches it on
            }
            if (n == 4) {
                h.set_switch("on");
                h.stop();
            }
        };
        h.worker->seg_camera();
        QCOMPARE(h.frames.size(), 4);
        const QList<int> alphas = {255, 0, 255, 0};
        for (int i = 0; i < 4; ++i) {
            const QImage& frame = h.frames[i];
            QCOMPARE(frame.format(), QImage::Format_RGBA8888);
            QCOMPARE(frame.size(), QSize(64, 36));
            QCOMPARE(frame.pixelColor(10, 10).alpha(), alphas[i]);
        }
        QCOMPARE(h.frames[1].pixelColor(10, 10), QColor(0, 0, 0, 0));
    }

    // Frames cross to the GUI thread and are kept there (the compositor caches the last one by
    // its key), so each emitted image must own its pixels: a later frame may not show through.
    void every_emitted_frame_owns_its_pixels_data() {
        QTest::addColumn<QString>("open_pphumanseg");
        QTest::newRow("opaque") << "off";
        QTest::newRow("cut out") << "on";
    }
    void every_emitted_frame_owns_its_pixels() {
        QFETCH(QString, open_pphumanseg);
        const auto session = ModelSession::open(QStringLiteral(LUMORA_TEST_MODEL_FILE));
        Harness h(open_pphumanseg, session);
        h.camera->on_read = [&](int n) {
            h.camera->colour = cv::Scalar(10 * n, 20, 200);  // red 200: all person
            if (n == 4) {
                h.stop();
            }
        };
        h.worker->seg_camera();
        QCOMPARE(h.frames.size(), 4);
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(h.frames[i].pixelColor(10, 10), QColor(200, 20, 10 * (i + 1), 255));
        }
    }

    // A frame of another element type is refused; an image whose pixels were never written
    // must not be emitted.
    void a_frame_that_is_not_8_bit_ends_the_worker_data() {
        QTest::addColumn<QString>("open_pphumanseg");
        QTest::newRow("opaque") << "off";
        QTest::newRow("cut out") << "on";
    }
    void a_frame_that_is_not_8_bit_ends_the_worker() {
        QFETCH(QString, open_pphumanseg);
        const auto session = ModelSession::open(QStringLiteral(LUMORA_TEST_MODEL_FILE));
        Harness h(open_pphumanseg, session);
        h.camera->type = CV_16UC3;
        h.camera->on_read = [&](int n) {
            if (n == 3) {
                h.stop();
            }
        };
        h.worker->seg_camera();
        QVERIFY(h.frames.isEmpty());
        QCOMPARE(h.log.events().last(), kWorkerEnd);
        QVERIFY(!h.worker->last_error().isEmpty());
    }

    void segmentation_without_a_model_ends_with_an_error() {
        Harness h(QStringLiteral("on"));
        h.worker->seg_camera();
        QCOMPARE(h.log.events(),
                 QStringList({"open 0", "ask 640x360", "release (destroyed)",
                              "error: Background removal needs the segmentation model, which is "
                              "not loaded",
                              kWorkerEnd}));
    }

    void frame_to_qimage_data() {
        QTest::addColumn<cv::Mat>("array");
        QTest::addColumn<int>("format");  // QImage::Format, or -1 when it must fail
        QTest::addColumn<QColor>("pixel");
        QTest::newRow("B,G,R") << cv::Mat(3, 5, CV_8UC3, cv::Scalar(1, 2, 3))
                               << int(QImage::Format_RGB888) << QColor(3, 2, 1);
        QTest::newRow("B,G,R,A") << cv::Mat(3, 5, CV_8UC4, cv::Scalar(1, 2, 3, 4))
                                 << int(QImage::Format_RGBA8888) << QColor(3, 2, 1, 4);
        QTest::newRow("grey") << cv::Mat(3, 5, CV_8UC1, cv::Scalar(1)) << -1 << QColor();
        QTest::newRow("two channels") << cv::Mat(3, 5, CV_8UC2) << -1 << QColor();
        QTest::newRow("16-bit") << cv::Mat(3, 5, CV_16UC3) << -1 << QColor();
    }
    void frame_to_qimage() {
        QFETCH(cv::Mat, array);
        QFETCH(int, format);
        QFETCH(QColor, pixel);
        if (format < 0) {
            try {
                CameraProcessing::frame_to_qimage(array);
                QFAIL("accepted");
            } catch (const std::invalid_argument& e) {
                QCOMPARE(QString::fromUtf8(e.what()),
                         QStringLiteral("不支持的图像格式：必须是 RGB 或 RGBA"));
            }
            return;
        }
        const QImage image = CameraProcessing::frame_to_qimage(array);
        QCOMPARE(int(image.format()), format);
        QCOMPARE(image.size(), QSize(5, 3));
        QCOMPARE(image.pixelColor(4, 2), pixel);
        array.setTo(cv::Scalar::all(200));  // the image owns its pixels
        QCOMPARE(image.pixelColor(4, 2), pixel);
    }

    void get_bg_img() {
        const cv::Mat zeros = CameraProcessing::get_bg_img(std::nullopt, {4, 5, 3});
        QCOMPARE(zeros.type(), CV_8UC3);
        QCOMPARE(zeros.size(), cv::Size(5, 4));
        QCOMPARE(cv::countNonZero(zeros.reshape(1)), 0);

        QTemporaryDir dir;
        const QString missing = dir.filePath("missing.png");
        try {
            CameraProcessing::get_bg_img(missing, {4, 5, 3});
            QFAIL("accepted a missing file");
        } catch (const std::runtime_error& e) {
            QCOMPARE(QString::fromUtf8(e.what()), "The --bg_img_path is not existed: " + missing);
        }
        const QString picture = dir.filePath("bg.png");
        QVERIFY(cv::imwrite(picture.toStdString(), cv::Mat(2, 3, CV_8UC3, cv::Scalar(7, 8, 9))));
        const cv::Mat read = CameraProcessing::get_bg_img(picture, {0, 0, 0});
        QCOMPARE(read.at<cv::Vec3b>(1, 2), cv::Vec3b(7, 8, 9));

        // A file that is there but is no picture reads as an empty image, not an error.
        QFile text(dir.filePath("notes.png"));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("not a picture\n");
        text.close();
        QVERIFY(CameraProcessing::get_bg_img(text.fileName(), {4, 5, 3}).empty());
    }

    // Each pixel of the file comes back where it was, in B,G,R order, 8-bit, its alpha dropped
    // (a translucent pixel keeps its colour, not darkened), whatever the file's own format.
    void get_bg_img_keeps_every_pixel_in_bgr_order_data() {
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("suffix");
        QTest::newRow("RGB PNG") << int(QImage::Format_RGB888) << "png";
        QTest::newRow("RGBA PNG") << int(QImage::Format_ARGB32) << "png";
        QTest::newRow("16-bit PNG") << int(QImage::Format_RGBA64) << "png";
        QTest::newRow("BMP") << int(QImage::Format_RGB32) << "bmp";
    }
    void get_bg_img_keeps_every_pixel_in_bgr_order() {
        QFETCH(int, format);
        QFETCH(QString, suffix);
        QImage image(3, 2, QImage::Format(format));
        const QList<QColor> colours = {QColor(255, 0, 0),   QColor(0, 255, 0),
                                       QColor(0, 0, 255),   QColor(9, 8, 7),
                                       QColor(250, 128, 3), QColor(17, 200, 99, 128)};
        for (int i = 0; i < 6; ++i) {
            image.setPixelColor(i % 3, i / 3, colours[i]);
        }
        QTemporaryDir dir;
        const QString path = dir.filePath("bg." + suffix);
        QVERIFY(image.save(path));
        const cv::Mat read = CameraProcessing::get_bg_img(path, {0, 0, 0});
        QCOMPARE(read.type(), CV_8UC3);
        QCOMPARE(read.size(), cv::Size(3, 2));
        for (int i = 0; i < 6; ++i) {
            const QColor& c = colours[i];
            QCOMPARE(read.at<cv::Vec3b>(i / 3, i % 3),
                     cv::Vec3b(uchar(c.blue()), uchar(c.green()), uchar(c.red())));
        }
    }

    // The real capture road without its module (here: a file that is not there) ends the
    // worker as a device that does not open does, with the loader's reason after the text.
    void a_capture_module_that_does_not_load_ends_the_worker_with_the_reason() {
        QTemporaryDir dir;
        use_capture_module_for_tests(dir.filePath("liblumora_missing.so"));
        CameraProcessing worker(0, QSize(640, 360), QStringLiteral("off"), QSize(256, 144), nullptr,
                                QString(), QString());
        QStringList errors;
        connect(&worker, &CameraProcessing::error_signal,
                [&](const QString& error) { errors.append(error); });
        worker.start_video_capture();
        worker.seg_camera();
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors[0].startsWith("Fail to open camera: the capture module does not load: ") &&
                     errors[0].contains("liblumora_missing.so"),
                 qPrintable(errors[0]));
        QCOMPARE(worker.last_error(), errors[0]);
        QVERIFY(!worker.video_capture_is_running());
    }

    // The real arrangement: the worker on its own thread, the settings and the stop protocol
    // from this (the GUI) thread while frames flow.
    void runs_on_its_own_thread_and_stops_by_the_protocol() {
        EventLog log;
        auto camera = std::make_shared<FakeCamera>();
        camera->log = &log;
        auto* worker = new CameraProcessing(0, QSize(640, 360), "off", QSize(256, 144), nullptr,
                                            QString(), QString());
        worker->set_capture_source_factory(fake_factory(camera));
        worker->set_clock(std::make_shared<FakeClock>());
        WorkerThread thread;
        worker->moveToThread(&thread);
        connect(&thread, &QThread::started, worker, &CameraProcessing::seg_camera);
        QStringList received;
        connect(worker, &CameraProcessing::signal, this,
                [&](bool running, bool device_running, const QImage& image) {
                    QCOMPARE(QThread::currentThread(), this->thread());
                    received << describe(running, device_running, image);
                });
        thread.start();
        QTRY_VERIFY(received.size() >= 3);
        for (int i = 0; i < 100; ++i) {
            worker->set_settings({i % 3, QSize(640 + i, 360), i % 2 ? "Off" : "off"});
            worker->set_settings({0, QSize(640, 360), "off"});
        }
        worker->stop_video_capture();
        worker->stop_video_capture_device();
        QTRY_VERIFY(!received.isEmpty() && received.last() == kWorkerEnd);
        thread.quit_and_wait();
        QVERIFY(thread.isFinished());
        QCOMPARE(received.count(kWorkerEnd), 1);
        QCOMPARE(received[received.size() - 2], kPassEnd);
        delete worker;
    }
    // With the gate, frames read while the receiver has not yet handled the last one are left
    // out: however many frames the device gives, at most one waits in the receiver's queue, and
    // the pass and worker ends still arrive, after it.
    void the_gate_keeps_one_frame_queued_and_never_drops_the_ends() {
        EventLog log;
        auto camera = std::make_shared<FakeCamera>();
        camera->log = &log;
        CameraProcessing worker(0, QSize(640, 360), "off", QSize(256, 144), nullptr, QString(),
                                QString());
        worker.set_capture_source_factory(fake_factory(camera));
        worker.set_clock(std::make_shared<FakeClock>());
        worker.gate_frames_to_main_thread();
        // The worker stops itself after 50 reads, so a slow main thread cannot let it run on
        // into the fake camera's read limit (whose failures would end more passes).
        camera->on_read = [&worker](int read) {
            if (read == 50) {
                worker.stop_video_capture();
                worker.stop_video_capture_device();
            }
        };
        WorkerThread thread;
        worker.moveToThread(&thread);
        connect(&thread, &QThread::started, &worker, &CameraProcessing::seg_camera);
        QStringList received;
        connect(&worker, &CameraProcessing::signal, this,
                [&](bool running, bool device_running, const QImage& image) {
                    received << describe(running, device_running, image);
                });
        thread.start();
        // This thread handles no event meanwhile, so the gate stays closed after one frame.
        const auto read_many = [&] {
            std::lock_guard lock(camera->mutex);
            return camera->reads >= 50;
        };
        while (!read_many()) {
            QThread::msleep(1);
        }
        thread.quit_and_wait();
        QCoreApplication::processEvents();
        QCOMPARE(received, QStringList({kFrame, kPassEnd, kWorkerEnd}));
    }
};

QTEST_GUILESS_MAIN(TestCameraProcessing)
#include "tst_camera_onnx_processing.moc"
