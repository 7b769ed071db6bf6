// The window's side of the output worker: launch on the default picture, Start / Stop / Close,
// the worker's reports, failures and shutdown.
#include <QCloseEvent>
#include <QFile>
#include <QGraphicsPixmapItem>
#include <QScopeGuard>
#include <QThread>
#include <atomic>
#include <opencv2/core.hpp>
#include <thread>

#include "core/scene_sizing.h"
#include "platform/capture_source.h"
#include "support/call_gate.h"
#include "support/test_font.h"
#include "window_fixture.h"
#include "workers/camera_onnx_processing.h"

using namespace lumora;

namespace {

// A capture device that hands out a small frame on every read, as fast as it is asked.
class EndlessCaptureSource final : public CaptureSource {
public:
    explicit EndlessCaptureSource(std::shared_ptr<std::atomic<int>> reads)
        : reads_(std::move(reads)) {}
    bool open(int) override { return true; }
    void set_frame_size(int, int) override {}
    bool read(cv::Mat& frame) override {
        frame = cv::Mat(9, 16, CV_8UC3, cv::Scalar(1, 2, 3));
        ++*reads_;
        return true;
    }
    void release() override {}

private:
    std::shared_ptr<std::atomic<int>> reads_;
};

// Starts a capture worker on the window the way the window starts one.
std::shared_ptr<std::atomic<int>> start_capture(MyWidget* w) {
    auto reads = std::make_shared<std::atomic<int>>(0);
    w->worker_thread_device_startup = std::make_unique<WorkerThread>();
    w->video_capture_device = std::make_unique<CameraProcessing>(
        0, QSize(16, 9), "off", w->target_size, w->sess, w->input_name, w->label_name);
    w->video_capture_device->set_capture_source_factory(
        [reads] { return std::make_unique<EndlessCaptureSource>(reads); });
    w->video_capture_device->moveToThread(w->worker_thread_device_startup.get());
    QObject::connect(w->worker_thread_device_startup.get(), &QThread::started,
                     w->video_capture_device.get(), &CameraProcessing::seg_camera);
    w->worker_thread_device_startup->start();
    return reads;
}

// A virtual camera whose open is held until the test lets it go: its worker reports nothing
// meanwhile.
class HeldOpenBackend final : public VirtualCameraBackend {
public:
    explicit HeldOpenBackend(std::shared_ptr<CallGate> gate) : gate_(std::move(gate)) {}
    QString name() const override { return QStringLiteral("held"); }
    void open(int, int, int) override { gate_->hold(); }
    void write_rgb(const cv::Mat&) override {}
    void close() override {}

private:
    std::shared_ptr<CallGate> gate_;
};

}  // namespace

class TestMyWidgetOutput : public QObject {
    Q_OBJECT

    std::unique_ptr<WindowFixture> f;
    QTemporaryDir pictures;

    // A window at launch, with its first default frame sent and reported.
    MyWidget* launched() {
        MyWidget* w = f->make_window();
        if (!f->wait_for_first_frame()) {
            return nullptr;
        }
        return w;
    }

    // Sets a countdown and a background picture through the window's own controls.
    void set_inputs(MyWidget* w, int seconds) {
        w->ui->spinBox_second->setValue(seconds);
        f->dialog_answers << write_picture(pictures, "background.png", QSize(640, 360),
                                           QColor(20, 120, 40));
        w->ui->pushButton_path->click();
    }

    // Steps frame by frame until `done` holds; false if it never does within `limit` frames.
    bool step_until(const std::function<bool()>& done, int limit) {
        for (int i = 0; i < limit; ++i) {
            if (done()) {
                return true;
            }
            if (!f->step(1)) {
                return done();
            }
        }
        return done();
    }

private slots:
    void init() { f = std::make_unique<WindowFixture>(); }
    void cleanup() { f.reset(); }

    void launch_plays_the_default_picture_and_locks_the_resolution() {
        MyWidget* w = launched();
        QVERIFY(w != nullptr);
        QCOMPARE(f->camera->opened_size(), QSize(1280, 720));
        QVERIFY(w->camera_is_running);
        QCOMPARE(w->countdown_is_running, std::optional<bool>(true));
        QVERIFY(!w->ui->comboBox_resolution->isEnabled());
        QCOMPARE(w->ui->comboBox_resolution->styleSheet(), QString("color: gray;font-size: 15px"));
        // The output view shows the reported frame at the preview scene's size.
        QCOMPARE(w->scene_output->items().size(), 1);
        QCOMPARE(w->scene_output->sceneRect().size(), *w->scene_preview_size);
        // The frame is the default picture at the output size.
        const cv::Mat frame = f->camera->first_frame();
        QCOMPARE(frame.cols, 1280);
        QCOMPARE(frame.rows, 720);
        QVERIFY(mean_abs_difference(frame, w->resized_to_resolution(w->default_image)) < 3.0);
    }

    void start_checks_its_inputs_data() {
        QTest::addColumn<bool>("with_time");
        QTest::addColumn<bool>("with_picture");
        QTest::addColumn<QString>("label_style");
        QTest::addColumn<QString>("path_style");
        QTest::addColumn<QString>("lines");
        const QString time_hint = "Please set the countdown time. (请设置倒计时时间)";
        const QString picture_hint = "Please select a background image. (请选择背景图像)";
        QTest::newRow("neither") << false << false << "color: red"
                                 << "color: red" << time_hint + "\n" + picture_hint;
        QTest::newRow("time only") << true << false << ""
                                   << "color: red" << picture_hint;
        QTest::newRow("picture only") << false << true << "color: red"
                                      << "color: black" << time_hint;
    }

    void start_checks_its_inputs() {
        QFETCH(bool, with_time);
        QFETCH(bool, with_picture);
        QFETCH(QString, label_style);
        QFETCH(QString, path_style);
        QFETCH(QString, lines);
        MyWidget* w = launched();
        QVERIFY(w != nullptr);
        if (with_time) {
            w->ui->spinBox_minute->setValue(1);
            w->ui->label_Countdown->setStyleSheet(QString());
        }
        if (with_picture) {
            f->dialog_answers << write_picture(pictures, "p.png", QSize(64, 36), Qt::blue);
            w->ui->pushButton_path->click();
        }
        const QString before = status_text(*w);
        const auto before_settings = w->virtual_cam->settings();
        w->ui->pushButton_start->click();
        QCOMPARE(w->ui->label_Countdown->styleSheet(), label_style);
        if (!with_picture) {
            QCOMPARE(w->ui->pushButton_path->styleSheet(), path_style);
        }
        QString added = status_text(*w).mid(before.size());
        if (added.startsWith('\n')) {
            added.remove(0, 1);
        }
        QCOMPARE(added, lines);
        QCOMPARE(w->virtual_cam->settings().default_image_play, before_settings.default_image_play);
        QCOMPARE(f->workers_made, 1);
    }

    // Start hands every setting of the window to the worker: onto the running one (cam_change)
    // or to a new one (cam_start, here with no default picture, so no worker runs at launch).
    void start_hands_every_setting_to_the_worker_data() {
        QTest::addColumn<bool>("worker_running");
        QTest::newRow("onto the running worker") << true;
        QTest::newRow("to a new worker") << false;
    }

    void start_hands_every_setting_to_the_worker() {
        QFETCH(bool, worker_running);
        QTemporaryDir run_directory;
        MyWidget* w = nullptr;
        if (worker_running) {
            w = launched();
        } else {
            QVERIFY(QFile::copy(QStringLiteral(LUMORA_PROGRAM_DIR "/wqy-microhei.ttc"),
                                run_directory.filePath("wqy-microhei.ttc")));
            f->run_directory = run_directory.path();
            w = f->make_window();
        }
        QVERIFY(w != nullptr);
        set_inputs(w, 75);
        w->ui->checkBox_show_time->click();
        w->ui->lineEdit_final_text->setText("结束");
        w->ui->lineEdit_Countdown_text->setText("提醒");
        w->time_text_font_size = 91;
        w->explanation_font_size = 44;
        w->time_text_handle_position(QPointF(12, 34));
        w->explanation_handle_position(QPointF(56, 78));
        w->start_color_array = {1, 2, 3};
        w->end_color_array = {4, 5, 6};
        w->num_colors = 7;
        w->stroke_fill_color = {8, 9, 10};
        w->stroke_width = 2;
        QImage capture(16, 9, QImage::Format_RGBA8888);
        capture.fill(Qt::blue);
        w->video_qimage = capture;
        w->video_device_image_size = 0.45;
        w->video_device_handle_position(QPointF(20, 10));
        w->ui->pushButton_start->click();

        QCOMPARE(f->workers_made, 1);
        const CameraStartSettings s = w->virtual_cam->settings();
        QCOMPARE(s.open_auto_scaling, w->open_auto_scaling);
        QCOMPARE(s.default_image_play, QString("off"));
        QCOMPARE(s.background_image.cols, 1280);
        QCOMPARE(s.background_image.rows, 720);
        QVERIFY(s.background_image.data == w->background_image.data);
        QCOMPARE(s.countdown_seconds, 75);
        QCOMPARE(s.start_color_array, Rgb({1, 2, 3}));
        QCOMPARE(s.end_color_array, Rgb({4, 5, 6}));
        QCOMPARE(s.num_colors, 7);
        QCOMPARE(s.explanation, std::optional<QString>("提醒"));
        QCOMPARE(s.resolution, QSize(1280, 720));
        QCOMPARE(s.video_qimage, capture);
        QCOMPARE(s.scene_preview_size, *w->scene_preview_size);
        const CompositionSettings& c = s.composition;
        QCOMPARE(c.checkbox_show_time_status, QString("on"));
        QCOMPARE(c.checkbox_show_text_status, QString("off"));
        QCOMPARE(c.final_text, QString("结束"));
        QCOMPARE(c.time_text_font_size, 91);
        QCOMPARE(c.explanation_font_size, 44);
        QCOMPARE(c.time_text_pos_percentage, w->time_text_pos_percentage);
        QCOMPARE(c.explanation_pos_percentage, w->explanation_pos_percentage);
        QCOMPARE(c.font_file, w->font_file);
        QCOMPARE(c.stroke_fill_color, Rgb({8, 9, 10}));
        QCOMPARE(c.stroke_width, 2);
        QCOMPARE(c.video_device_image_size, 0.45);
        QCOMPARE(c.video_device_pos_percentage, w->video_device_pos_percentage);
        // The reminder's font is the worker's own, from the program directory.
        QCOMPARE(c.font_file_cn, w->font_path_cn);
    }

    void start_counts_down_then_shows_time_up() {
        MyWidget* w = launched();
        QVERIFY(w != nullptr);
        set_inputs(w, 1);
        w->ui->pushButton_start->click();
        QCOMPARE(w->virtual_cam->settings().default_image_play, QString("off"));
        QCOMPARE(w->virtual_cam->settings().countdown_seconds, 1);
        QVERIFY(step_until([w] { return w->time_up_is_running == true; }, 200));
        QCOMPARE(w->countdown_is_running, std::optional<bool>(false));
        QCOMPARE(f->workers_made, 1);
    }

    void start_while_counting_restarts_from_the_full_time() {
        MyWidget* w = launched();
        QVERIFY(w != nullptr);
        set_inputs(w, 3);
        w->ui->pushButton_start->click();
        f->step(50);  // 2 of the 3 seconds pass
        QCOMPARE(w->time_up_is_running, std::optional<bool>(false));
        w->ui->pushButton_start->click();
        // Without the restart the time would be up after 25 more frames.
        f->step(62);
        QCOMPARE(w->time_up_is_running, std::optional<bool>(false));
        QVERIFY(step_until([w] { return w->time_up_is_running == true; }, 40));
    }

    void stop_gives_the_time_up_display() {
        MyWidget* w = launched();
        QVERIFY(w != nullptr);
        set_inputs(w, 600);
        w->ui->pushButton_start->click();
        f->step(5);
        QCOMPARE(w->countdown_is_running, std::optional<bool>(true));
        w->ui->pushButton_stop->click();
        QVERIFY(step_until([w] { return w->time_up_is_running == true; }, 20));
        // Stop during the time-up display changes nothing.
        w->ui->pushButton_stop->click();
        f->step(5);
        QCOMPARE(w->time_up_is_running, std::optional<bool>(true));
    }

    // 停止计时 pressed in the time-up display finds no countdown to end; 开始计时 afterwards gives
    // the new countdown from its full time, after the one pass end of the time-up display.
    void start_after_a_stop_in_the_time_up_display_counts_down() {
        MyWidget* w = launched();
        QVERIFY(w != nullptr);
        set_inputs(w, 1);
        w->ui->pushButton_start->click();
        QVERIFY(step_until([w] { return w->time_up_is_running == true; }, 200));
        w->ui->pushButton_stop->click();
        QVERIFY(f->step(3));
        QCOMPARE(w->time_up_is_running, std::optional<bool>(true));

        // The reports of the worker from here on, in the order the window handles them.
        int pass_ends = 0;
        int countdown_frames = 0;
        QObject recorder;
        QObject::connect(w->virtual_cam.get(), &CameraStart::signal, &recorder,
                         [&](bool countdown, bool time_up, const QImage&) {
                             if (countdown) {
                                 ++countdown_frames;
                             } else if (!time_up && countdown_frames == 0) {
                                 ++pass_ends;
                             }
                         });
        w->ui->spinBox_second->setValue(3);
        w->ui->pushButton_start->click();
        QVERIFY(step_until([&] { return countdown_frames > 0; }, 10));
        QCOMPARE(pass_ends, 1);
        QCOMPARE(w->countdown_is_running, std::optional<bool>(true));
        // The countdown goes on for its 3 seconds, then the time is up.
        QVERIFY(f->step(70));
        QCOMPARE(w->countdown_is_running, std::optional<bool>(true));
        QCOMPARE(w->time_up_is_running, std::optional<bool>(false));
        QVERIFY(step_until([w] { return w->time_up_is_running == true; }, 20));
        QCOMPARE(f->workers_made, 1);
    }

    // 停止计时 pressed right after 开始计时, before the worker has reported the countdown (the
    // mirrors still show the state before Start), ends that countdown: the time-up display
    // follows, as for a Stop a moment later.
    void a_stop_right_after_start_ends_the_countdown_data() {
        QTest::addColumn<bool>("new_worker");
        QTest::newRow("a new worker, after the resolution button") << true;
        QTest::newRow("a restart from the time-up display") << false;
    }
    void a_stop_right_after_start_ends_the_countdown() {
        QFETCH(bool, new_worker);
        MyWidget* w = launched();
        QVERIFY(w != nullptr);
        f->clock->open();  // the worker runs freely: the window stops and replaces it at will
        set_inputs(w, 1);
        if (new_worker) {
            w->ui->pushButton_resolution->click();
            QCoreApplication::processEvents();
            QCOMPARE(w->countdown_is_running, std::optional<bool>(false));
        } else {
            w->ui->pushButton_start->click();
            QVERIFY(QTest::qWaitFor([w] { return w->time_up_is_running == true; }, 20000));
        }
        w->ui->spinBox_hour->setValue(10);

        w->ui->pushButton_start->click();
        w->ui->pushButton_stop->click();  // no report handled in between

        // Many frames later the worker has left the countdown for the time-up display (a
        // countdown phase takes the stop before its next frame) ...
        const int sent = f->camera->frame_count();
        QVERIFY(QTest::qWaitFor([&] { return f->camera->frame_count() >= sent + 50; }, 20000));
        QVERIFY(!w->virtual_cam->countdown_is_running);
        QVERIFY(w->virtual_cam->time_up_is_running);
        QCOMPARE(f->workers_made, new_worker ? 2 : 1);
        // ... and the window shows it, once the reports still queued have been handled.
        QVERIFY(QTest::qWaitFor(
            [w] { return w->countdown_is_running == false && w->time_up_is_running == true; },
            20000));
    }

    void close_returns_to_the_default_picture() {
        MyWidget* w = launched();
        QVERIFY(w != nullptr);
        const cv::Mat default_frame = f->camera->first_frame();
        set_inputs(w, 600);
        w->ui->pushButton_start->click();
        f->step(5);
        QVERIFY(mean_abs_difference(f->camera->last_frame(), default_frame) > 3.0);
        w->ui->pushButton_close->click();
        QCOMPARE(w->default_image_play, QString("on"));
        QCOMPARE(w->virtual_cam->settings().default_image_play, QString("on"));
        f->step(3);
        QVERIFY(mean_abs_difference(f->camera->last_frame(), default_frame) < 1.0);
        QVERIFY(w->camera_is_running);
    }

    void status_change_mirrors_each_report_data() {
        QTest::addColumn<bool>("camera_running");
        QTest::addColumn<bool>("countdown");
        QTest::addColumn<bool>("time_up");
        QTest::addColumn<bool>("box_enabled");
        QTest::addColumn<int>("output_items");
        QTest::newRow("countdown frame") << true << true << false << false << 1;
        QTest::newRow("time-up frame") << true << false << true << false << 1;
        QTest::newRow("both true: a countdown frame") << true << true << true << false << 1;
        QTest::newRow("pass end") << true << false << false << false << 0;
        QTest::newRow("after a stop") << false << false << false << true << 0;
        QTest::newRow("frame of a stopped camera") << false << true << false << true << 1;
    }

    void status_change_mirrors_each_report() {
        QFETCH(bool, camera_running);
        QFETCH(bool, countdown);
        QFETCH(bool, time_up);
        QFETCH(bool, box_enabled);
        QFETCH(int, output_items);
        f->run_directory = QDir::tempPath();  // no default picture: no worker sends reports
        MyWidget* w = f->make_window();
        w->camera_is_running = camera_running;
        QImage frame(64, 36, QImage::Format_RGB888);
        frame.fill(Qt::red);
        w->status_change(true, false, frame);
        w->status_change(countdown, time_up, (countdown || time_up) ? frame : QImage());
        QCOMPARE(w->countdown_is_running, std::optional<bool>(countdown));
        QCOMPARE(w->time_up_is_running, std::optional<bool>(time_up));
        QCOMPARE(w->ui->comboBox_resolution->isEnabled(), box_enabled);
        QCOMPARE(
            w->ui->comboBox_resolution->styleSheet(),
            QString(box_enabled ? "color: black;font-size: 15px" : "color: gray;font-size: 15px"));
        QCOMPARE(w->scene_output->items().size(), output_items);
        if (output_items == 1) {
            const QRectF shown = w->scene_output->items().first()->boundingRect();
            QCOMPARE(shown.size().toSize(), whole_pixels(*w->scene_preview_size));
        } else {
            QVERIFY(!w->scene_preview->items().isEmpty());  // the preview was rebuilt
        }
    }

    void a_camera_that_cannot_open_is_reported_and_start_tries_again() {
        f->camera->fail_open("no v4l2loopback device found");
        MyWidget* w = f->make_window();
        QVERIFY(QTest::qWaitFor([w] { return status_text(*w).contains("no v4l2loopback"); }));
        QVERIFY(status_text(*w).contains("虚拟摄像头无法输出："));
        QVERIFY(!w->camera_is_running);
        QVERIFY(w->ui->comboBox_resolution->isEnabled());
        QCOMPARE(w->ui->comboBox_resolution->styleSheet(), QString("color: black;font-size: 15px"));
        // The failed worker's thread is still alive in its event loop; Start replaces it.
        QThread* failed_thread = w->worker_thread_virtual_camera.get();
        QVERIFY(failed_thread->isRunning());
        set_inputs(w, 5);
        w->ui->pushButton_start->click();
        QCOMPARE(f->workers_made, 2);
        QVERIFY(w->worker_thread_virtual_camera.get() != failed_thread);
    }

    // Advice on a camera that sends but that some apps will not list: one line, output goes on.
    void a_camera_warning_is_one_status_line_and_the_output_goes_on_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("line");
        QTest::newRow("chinese") << "chinese.qm"
                                 << "虚拟摄像头提示：reload with exclusive_caps=1";
        QTest::newRow("english") << "english.qm"
                                 << "Virtual camera note: reload with exclusive_caps=1";
    }
    void a_camera_warning_is_one_status_line_and_the_output_goes_on() {
        QFETCH(QString, language);
        QFETCH(QString, line);
        f->camera->set_warning("reload with exclusive_caps=1");
        MyWidget* w = f->make_window(false);
        w->language_qm = language;
        w->init_ui();
        QVERIFY(f->wait_for_first_frame());
        QVERIFY(f->step(3));

        QCOMPARE(status_text(*w).split('\n').filter("exclusive_caps"), QStringList{line});
        QVERIFY(w->camera_is_running);
        QVERIFY(f->camera->frame_count() >= 4);
    }

    void english_error_line_follows_the_language() {
        f->camera->fail_open("busy");
        MyWidget* w = f->make_window(false);
        w->language_qm = "english.qm";
        w->init_ui();
        QVERIFY(QTest::qWaitFor([w] { return status_text(*w).contains("busy"); }));
        // The launch scan reports on its own thread, before or after this line.
        QCOMPARE(status_text(*w).split('\n').filter("busy"),
                 QStringList{"The virtual camera cannot send frames: no virtual camera could "
                             "be opened: test camera: busy. Press Start to try again."});
    }

    void cam_start_ends_a_running_thread_before_replacing_it() {
        MyWidget* w = launched();
        QVERIFY(w != nullptr);
        QThread* first = w->worker_thread_virtual_camera.get();
        f->clock->open();  // the old worker must be free to finish its frame
        w->cam_start();
        QCOMPARE(f->workers_made, 2);
        QVERIFY(w->worker_thread_virtual_camera.get() != first);
        QVERIFY(w->worker_thread_virtual_camera->isRunning());
    }

    // A report that the worker's thread queued just before the worker was replaced reaches the
    // window after the new worker started. It changes nothing: the new worker, still opening its
    // camera here, has reported nothing yet, and the window shows the replaced worker as ended.
    void a_replaced_workers_late_reports_change_nothing_data() {
        QTest::addColumn<QString>("report");
        QTest::newRow("frame") << "frame";
        QTest::newRow("camera open") << "camera open";
        QTest::newRow("error") << "error";
        QTest::newRow("warning") << "warning";
    }
    void a_replaced_workers_late_reports_change_nothing() {
        QFETCH(QString, report);
        auto gate = std::make_shared<CallGate>();
        const auto release = qScopeGuard([gate] { gate->release(); });
        f->camera_backend = [gate] { return std::make_unique<HeldOpenBackend>(gate); };
        f->camera_from_worker = 2;
        MyWidget* w = f->make_window();
        QVERIFY(f->wait_for_first_frame());
        QVERIFY(f->wait_for_scan());
        const QString status_before = status_text(*w);

        CameraStart* first = w->virtual_cam.get();
        QImage red(64, 36, QImage::Format_RGB32);
        red.fill(Qt::red);
        std::thread([&] {
            if (report == "frame") {
                emit first->signal(false, true, red);
            } else if (report == "camera open") {
                emit first->camera_signal(true);
            } else if (report == "error") {
                emit first->error_signal("late failure", {});
            } else {
                emit first->warning_signal("late note");
            }
        }).join();
        f->clock->open();  // the first worker must be free to finish its frame
        w->cam_start();
        QVERIFY(gate->wait_held());
        QCoreApplication::processEvents();

        QCOMPARE(status_text(*w), status_before);
        QVERIFY(!w->camera_is_running);
        QCOMPARE(w->countdown_is_running, std::optional<bool>(false));
        QCOMPARE(w->time_up_is_running, std::optional<bool>(false));
        for (QGraphicsItem* item : w->scene_output->items()) {
            const QImage shown = static_cast<QGraphicsPixmapItem*>(item)->pixmap().toImage();
            QVERIFY(shown.pixelColor(0, 0) != QColor(Qt::red));
        }
    }

    // The mirrors say nothing of a worker before its first report is handled; its thread is
    // ended all the same.
    void stop_thread_ends_a_worker_that_never_reported() {
        f->camera->fail_open("none");
        MyWidget* w = f->make_window();
        w->stop_thread();
        QVERIFY(!w->camera_is_running);
        QVERIFY(w->worker_thread_virtual_camera->isFinished());
    }

    void close_event_stops_every_thread_whatever_the_mirrors_say_data() {
        QTest::addColumn<bool>("camera_opens");
        QTest::newRow("running worker") << true;
        QTest::newRow("worker that never reported") << false;
    }

    void close_event_stops_every_thread_whatever_the_mirrors_say() {
        QFETCH(bool, camera_opens);
        if (!camera_opens) {
            f->camera->fail_open("none");
        }
        MyWidget* w = f->make_window();
        if (camera_opens) {
            QVERIFY(f->wait_for_first_frame());
        }
        f->clock->open();
        QCloseEvent event;
        QCoreApplication::sendEvent(w, &event);
        QVERIFY(w->worker_thread_virtual_camera->isFinished());
        QVERIFY(!w->camera_is_running);
    }

    void close_event_stops_a_capture_thread_that_never_reported() {
        MyWidget* w = launched();
        QVERIFY(w != nullptr);
        const auto reads = start_capture(w);
        QVERIFY(QTest::qWaitFor([&] { return *reads > 0; }));
        QVERIFY(w->video_capture_is_running != true);  // no report handled yet
        f->clock->open();
        QCloseEvent event;
        QCoreApplication::sendEvent(w, &event);
        QVERIFY(w->worker_thread_device_startup->isFinished());
        QVERIFY(w->worker_thread_virtual_camera->isFinished());
    }

    void stop_thread_dev_ends_a_running_capture_and_leaves_the_mirrors() {
        MyWidget* w = launched();
        QVERIFY(w != nullptr);
        const auto reads = start_capture(w);
        QVERIFY(QTest::qWaitFor([&] { return *reads > 0; }));
        w->video_capture_is_running = true;
        w->stop_thread_dev();
        QVERIFY(w->worker_thread_device_startup->isFinished());
        QCOMPARE(w->video_capture_is_running, std::optional<bool>(true));
    }

    // The capture Stop pressed while the device still opens: no report has come, and the
    // capture must not begin after it all the same.
    void capture_stop_ends_a_capture_that_never_reported() {
        MyWidget* w = launched();
        QVERIFY(w != nullptr);
        const auto reads = start_capture(w);
        QVERIFY(QTest::qWaitFor([&] { return *reads > 0; }));
        QVERIFY(w->video_capture_is_running != true);  // no report handled yet
        w->ui->pushButton_stop_dev->click();
        QVERIFY(w->worker_thread_device_startup->isFinished());
    }

    // A damaged preferred font beside a good bundled one: the bundled one serves everywhere,
    // one status line names the bad file, and the countdown runs.
    void a_damaged_preferred_font_gives_way_to_the_bundled_one() {
        QTemporaryDir run_directory;
        const QString bundled = run_directory.filePath("wqy-microhei.ttc");
        const QString preferred = run_directory.filePath("AlibabaPuHuiTi-3-65-Medium.ttf");
        QVERIFY(QFile::copy(QStringLiteral(LUMORA_PROGRAM_DIR "/wqy-microhei.ttc"), bundled));
        QVERIFY(QFile::copy(QStringLiteral(LUMORA_PROGRAM_DIR "/default_images.jpg"),
                            run_directory.filePath("default_images.jpg")));
        QFile damaged(preferred);
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        QFile good(bundled);
        QVERIFY(good.open(QIODevice::ReadOnly));
        damaged.write(good.read(4096));  // a copy that broke off
        damaged.close();
        f->run_directory = run_directory.path();

        MyWidget* w = launched();
        QVERIFY(w != nullptr);
        QCOMPARE(w->font_file, bundled);
        QCOMPARE(w->font_path_cn, bundled);
        QCOMPARE(w->virtual_cam->settings().composition.font_file_cn, bundled);
        const QStringList lines = status_text(*w).split('\n');
        QCOMPARE(
            lines.filter("首选字体无法使用，已改用自带字体：" + preferred + "（FreeType").size(),
            1);

        set_inputs(w, 5);
        QVERIFY(z_values(w->scene_preview).contains(1000));  // the countdown text is drawn
        w->ui->pushButton_start->click();
        QVERIFY(step_until([w] { return w->countdown_is_running == true; }, 200));
        QVERIFY(!status_text(*w).contains("虚拟摄像头无法输出"));
        QVERIFY(w->camera_is_running);
    }

    // No font that serves: one line at start-up, and Start refuses with it instead of starting
    // a countdown whose first text would end the output, or that would draw no digits.
    void start_refuses_when_no_font_loads_data() {
        QTest::addColumn<QByteArray>("font");  // what lies where the bundled font should
        QTest::addColumn<QString>("reason");   // how the line's reason begins
        QTest::newRow("not a font") << QByteArray("not a font") << "（FreeType";
        QTest::newRow("a font without digits")
            << truetype_font_with("ABC") << "（缺少计时所需字符的字形：“0”、“1”";
    }
    void start_refuses_when_no_font_loads() {
        QFETCH(QByteArray, font);
        QFETCH(QString, reason);
        QTemporaryDir run_directory;
        QVERIFY(QFile::copy(QStringLiteral(LUMORA_PROGRAM_DIR "/default_images.jpg"),
                            run_directory.filePath("default_images.jpg")));
        QFile damaged(run_directory.filePath("wqy-microhei.ttc"));
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        damaged.write(font);
        damaged.close();
        f->run_directory = run_directory.path();
        MyWidget* w = launched();
        QVERIFY(w != nullptr);
        const QString line = "字体无法载入，无法开始计时：" + damaged.fileName() + reason;
        QCOMPARE(status_text(*w).split('\n').filter(line).size(), 1);

        set_inputs(w, 5);
        w->ui->pushButton_start->click();
        QVERIFY(status_text(*w).split('\n').last().startsWith(line));
        QCOMPARE(w->virtual_cam->settings().default_image_play, QString("on"));
        QVERIFY(f->step(3));
        QVERIFY(w->countdown_is_running == true);  // still the default picture's reports
        QVERIFY(!status_text(*w).contains("虚拟摄像头无法输出"));
    }

    // A 48-megapixel default picture (beyond Qt's default decode limit) plays from launch.
    void a_phone_sized_default_picture_plays() {
        QTemporaryDir run_directory;
        QVERIFY(QFile::copy(QStringLiteral(LUMORA_PROGRAM_DIR "/wqy-microhei.ttc"),
                            run_directory.filePath("wqy-microhei.ttc")));
        QImage photo(8000, 6000, QImage::Format_RGB32);
        photo.fill(QColor(200, 30, 60));
        QVERIFY(photo.save(run_directory.filePath("default_images.jpg"), "JPEG", 60));
        photo = QImage();
        f->run_directory = run_directory.path();
        MyWidget* w = f->make_window();
        QVERIFY2(!status_text(*w).contains("默认图像无法打开"), qPrintable(status_text(*w)));
        QCOMPARE(w->default_image.cols, 8000);
        // The worker resizes the whole picture first: seconds in a sanitizer build.
        QVERIFY(QTest::qWaitFor(
            [this] { return f->camera->frame_count() > 0 && f->clock->worker_waiting(); }, 240000));
        const cv::Mat frame = f->camera->first_frame();
        QCOMPARE(frame.cols, 1280);
        QCOMPARE(frame.rows, 720);
        const cv::Vec3b centre = frame.at<cv::Vec3b>(360, 640);
        QVERIFY(std::abs(centre[0] - 200) < 8 && std::abs(centre[1] - 30) < 8 &&
                std::abs(centre[2] - 60) < 8);
    }

    void missing_default_picture_leaves_a_running_window_and_start_starts_a_worker() {
        QTemporaryDir run_directory;
        QVERIFY(QFile::copy(QStringLiteral(LUMORA_PROGRAM_DIR "/wqy-microhei.ttc"),
                            run_directory.filePath("wqy-microhei.ttc")));
        f->run_directory = run_directory.path();
        MyWidget* w = f->make_window();
        QVERIFY(status_text(*w).contains("默认图像无法打开：" + run_directory.path() +
                                         "/default_images.jpg"));
        QVERIFY(w->virtual_cam == nullptr);
        w->ui->pushButton_close->click();  // nothing to return to: no effect, no failure
        set_inputs(w, 1);
        w->ui->pushButton_start->click();
        QVERIFY(w->virtual_cam != nullptr);
        QCOMPARE(w->virtual_cam->settings().default_image_play, QString("off"));
        QVERIFY(f->wait_for_first_frame());
        QVERIFY(step_until([w] { return w->time_up_is_running == true; }, 200));
    }
};

QTEST_MAIN(TestMyWidgetOutput)
#include "tst_my_widget_output.moc"
