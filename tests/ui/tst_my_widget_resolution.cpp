// The output resolution: the resolution button stops the output; choosing an entry re-fits the
// preview and restarts the output worker on the default picture at the new size; a configuration
// selects an entry by its pair.
#include <QDeadlineTimer>
#include <QGraphicsTextItem>
#include <QGraphicsView>
#include <QJsonArray>
#include <QJsonValue>
#include <QPointer>
#include <QScopeGuard>
#include <atomic>
#include <chrono>
#include <cmath>
#include <opencv2/core.hpp>
#include <thread>

#include "core/output_resolutions.h"
#include "core/scene_sizing.h"
#include "support/call_gate.h"
#include "window_fixture.h"

using namespace lumora;

namespace {

// A virtual camera that is still opening until its worker is stopped, as a pipe whose reader
// has not come: the worker reports nothing meanwhile.
class StillOpeningBackend final : public VirtualCameraBackend {
public:
    QString name() const override { return QStringLiteral("still opening"); }
    void open(int, int, int) override {
        while (keep_waiting()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        throw OutputStopped("stopped while opening");
    }
    void write_rgb(const cv::Mat&) override {}
    void close() override {}
};

}  // namespace

class TestMyWidgetResolution : public QObject {
    Q_OBJECT

    std::unique_ptr<WindowFixture> f;
    QTemporaryDir pictures;

    // A window at launch whose worker has sent its first default frame; from then on the
    // worker's clock runs freely, so that the window can stop and replace it at any time.
    MyWidget* launched() {
        MyWidget* w = f->make_window();
        if (!f->wait_for_first_frame() || !f->wait_for_scan()) {
            return nullptr;
        }
        f->clock->open();
        return w;
    }

    // What the virtual camera had received when a change began.
    struct Mark {
        int opens = 0;
        int frames = 0;
    };
    Mark mark() const { return Mark{f->camera->open_count(), f->camera->frame_count()}; }

    // Waits until the virtual camera has been opened again, at `size`, and has received a new
    // frame of that size since `before`; then delivers the worker's reports.
    bool wait_for_frames_at(QSize size, Mark before) {
        const bool arrived = QTest::qWaitFor(
            [&] {
                const cv::Mat last = f->camera->last_frame();
                return f->camera->open_count() > before.opens &&
                       f->camera->frame_count() > before.frames &&
                       f->camera->opened_size() == size && last.cols == size.width() &&
                       last.rows == size.height();
            },
            20000);
        QCoreApplication::processEvents();
        return arrived;
    }

    // Whether the view is as small as it can be while its viewport shows the whole scene (so it
    // needs no scroll bars), or at its minimum size.
    static bool shows_whole(QGraphicsView* view, QSizeF scene) {
        const int frame = 2 * view->frameWidth();
        const QSize tight(static_cast<int>(std::ceil(scene.width())) + frame,
                          static_cast<int>(std::ceil(scene.height())) + frame);
        return view->size() == tight.expandedTo(view->minimumSize());
    }

    // Stops the output with the resolution button and lets its last reports arrive.
    static void press_resolution_button(MyWidget* w) {
        w->ui->pushButton_resolution->click();
        QCoreApplication::processEvents();
    }

private slots:
    void init() { f = std::make_unique<WindowFixture>(); }
    void cleanup() { f.reset(); }

    void the_button_stops_the_output_and_frees_the_box() {
        MyWidget* w = launched();
        QVERIFY(w != nullptr);
        QVERIFY(!w->ui->comboBox_resolution->isEnabled());
        w->ui->pushButton_resolution->click();
        QVERIFY(w->worker_thread_virtual_camera->isFinished());
        QVERIFY(!w->camera_is_running);
        QCOMPARE(w->default_image_play, QString("off"));
        QCOMPARE(w->virtual_cam->settings().default_image_play, QString("off"));
        QCoreApplication::processEvents();
        QVERIFY(w->ui->comboBox_resolution->isEnabled());
        QCOMPARE(w->ui->comboBox_resolution->styleSheet(), QString("color: black;font-size: 15px"));
        QVERIFY(w->scene_output->items().isEmpty());

        // A second press finds nothing running and makes nothing.
        w->ui->pushButton_resolution->click();
        QCOMPARE(f->workers_made, 1);
        QCOMPARE(w->default_image_play, QString("off"));
    }

    // The button pressed while the worker's first reports (its camera open, its first frame) are
    // still queued: the stopped worker's reports, handled after the stop, free the box and turn
    // nothing back on, so that a size can be chosen.
    void the_button_before_the_first_reports_are_handled_frees_the_box() {
        MyWidget* w = f->make_window();
        // No event is handled meanwhile: the worker's reports stay queued.
        QDeadlineTimer limit(20000);
        while (!(f->camera->frame_count() > 0 && f->clock->worker_waiting()) &&
               !limit.hasExpired()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        QVERIFY(f->clock->worker_waiting());
        QVERIFY(!w->camera_is_running);
        f->clock->open();

        w->ui->pushButton_resolution->click();
        QVERIFY(w->worker_thread_virtual_camera->isFinished());
        QCoreApplication::processEvents();  // camera open, frame, pass end, camera closed

        QVERIFY(!w->camera_is_running);
        QCOMPARE(w->countdown_is_running, std::optional<bool>(false));
        QVERIFY(w->time_up_is_running != true);
        QVERIFY(w->ui->comboBox_resolution->isEnabled());
        QCOMPARE(w->ui->comboBox_resolution->styleSheet(), QString("color: black;font-size: 15px"));
        QVERIFY(w->scene_output->items().isEmpty());
        // A frame of the stopped worker handled later still shows nothing and turns nothing on.
        CameraStart* stopped = w->virtual_cam.get();
        QImage red(64, 36, QImage::Format_RGB32);
        red.fill(Qt::red);
        std::thread([&] { emit stopped->signal(true, false, red); }).join();
        QCoreApplication::processEvents();
        QCOMPARE(w->countdown_is_running, std::optional<bool>(false));
        QVERIFY(w->ui->comboBox_resolution->isEnabled());
        QVERIFY(w->scene_output->items().isEmpty());

        // A size chosen now starts a worker whose reports count, and the button stops it again.
        const Mark before = mark();
        w->ui->comboBox_resolution->setCurrentText("1920x1080");
        QCOMPARE(f->workers_made, 2);
        QVERIFY(wait_for_frames_at(QSize(1920, 1080), before));
        QVERIFY(QTest::qWaitFor([w] { return !w->ui->comboBox_resolution->isEnabled(); }));
        QVERIFY(w->camera_is_running);
        press_resolution_button(w);
        QVERIFY(w->worker_thread_virtual_camera->isFinished());
        QVERIFY(!w->camera_is_running);
        QVERIFY(w->ui->comboBox_resolution->isEnabled());
    }

    // A worker stuck in a send (a reader that takes nothing) is let go once the stop limit has
    // passed, and its end reports never come: the window takes its end as reported, so that the
    // box is free and a size chosen then starts a new worker.
    void a_worker_let_go_after_the_stop_limit_frees_the_box() {
        auto gate = std::make_shared<CallGate>();
        const auto release = qScopeGuard([gate] { gate->release(); });
        MyWidget* w = launched();
        QVERIFY(w != nullptr);
        QVERIFY(!w->ui->comboBox_resolution->isEnabled());
        f->camera->stall_sends(gate);
        QVERIFY(gate->wait_held());

        press_resolution_button(w);  // waits out the stop limit
        QVERIFY(w->worker_thread_virtual_camera == nullptr);
        QVERIFY(!w->camera_is_running);
        QCOMPARE(w->countdown_is_running, std::optional<bool>(false));
        QVERIFY(w->time_up_is_running != true);
        QVERIFY(w->ui->comboBox_resolution->isEnabled());
        QCOMPARE(w->ui->comboBox_resolution->styleSheet(), QString("color: black;font-size: 15px"));

        f->camera->stall_sends(nullptr);
        const Mark before = mark();
        w->ui->comboBox_resolution->setCurrentText("1920x1080");
        QVERIFY(wait_for_frames_at(QSize(1920, 1080), before));
    }

    void a_new_entry_refits_the_preview_and_restarts_on_the_default_picture_data() {
        QTest::addColumn<bool>("with_picture");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QSize>("size");
        QTest::newRow("portrait, with a background picture")
            << true << "720x1280" << QSize(720, 1280);
        QTest::newRow("portrait, no background picture") << false << "720x1280" << QSize(720, 1280);
        QTest::newRow("landscape, with a background picture")
            << true << "960x540" << QSize(960, 540);
    }

    void a_new_entry_refits_the_preview_and_restarts_on_the_default_picture() {
        QFETCH(bool, with_picture);
        QFETCH(QString, entry);
        QFETCH(QSize, size);
        MyWidget* w = launched();
        QVERIFY(w != nullptr);
        if (with_picture) {
            f->dialog_answers << write_picture(pictures, "background.png", QSize(640, 360),
                                               QColor(20, 120, 40));
            w->ui->pushButton_path->click();
            QCOMPARE(w->background_image.cols, 1280);
        }
        press_resolution_button(w);
        const QPointF fractions_before = w->time_text_pos_percentage;
        // A marker shows whether the preview was rebuilt (a rebuild clears the scene).
        const QPointer<QGraphicsTextItem> marker = w->scene_preview->addText("marker");
        const QSizeF expected_scene = fit_scene_size(w->graphics_view_1()->size(), size);
        const Mark before = mark();

        w->ui->comboBox_resolution->setCurrentText(entry);

        QCOMPARE(w->resolution, size);
        QCOMPARE(*w->scene_preview_size, expected_scene);
        QCOMPARE(w->scene_preview->sceneRect(), QRectF(QPointF(0, 0), expected_scene));
        QCOMPARE(w->percentage, preview_percentage(expected_scene, size));
        QVERIFY(shows_whole(w->graphics_view_1(), expected_scene));
        if (with_picture) {
            QCOMPARE(w->background_image.cols, size.width());
            QCOMPARE(w->background_image.rows, size.height());
            QVERIFY(marker.isNull());
            QCOMPARE(w->time_text_pos_percentage,
                     position_fraction(w->time_text_item_pos, expected_scene));
        } else {
            QVERIFY(w->background_image.empty());
            QVERIFY(!marker.isNull());
            QCOMPARE(w->time_text_pos_percentage, fractions_before);
        }

        // A new worker plays the default picture at the new size.
        QCOMPARE(f->workers_made, 2);
        QCOMPARE(w->default_image_play, QString("on"));
        QCOMPARE(w->virtual_cam->settings().default_image_play, QString("on"));
        QCOMPARE(w->virtual_cam->settings().resolution, size);
        QVERIFY(wait_for_frames_at(size, before));
        QVERIFY(mean_abs_difference(f->camera->last_frame(),
                                    w->resized_to_resolution(w->default_image)) < 3.0);
        // Its reports lock the box again.
        QVERIFY(QTest::qWaitFor([w] { return !w->ui->comboBox_resolution->isEnabled(); }));
        QCOMPARE(w->ui->comboBox_resolution->styleSheet(), QString("color: gray;font-size: 15px"));
    }

    void changes_of_the_same_shape_keep_the_preview_size() {
        MyWidget* w = launched();
        QVERIFY(w != nullptr);
        press_resolution_button(w);
        // Tall enough that the height limits a portrait scene, so that each fit reads it.
        w->graphics_view_1()->resize(500, 260);
        QList<QSizeF> scenes;
        for (const char* entry : {"720x1280", "1080x1920", "540x960", "1440x2560"}) {
            w->ui->comboBox_resolution->setCurrentText(entry);
            scenes << *w->scene_preview_size;
            QVERIFY(shows_whole(w->graphics_view_1(), scenes.last()));
        }
        QCOMPARE(scenes[0].height(), 258.0);
        for (const QSizeF& scene : scenes) {
            QCOMPARE(scene, scenes[0]);
        }
    }

    void the_entry_already_selected_changes_nothing() {
        MyWidget* w = launched();
        QVERIFY(w != nullptr);
        press_resolution_button(w);
        w->ui->comboBox_resolution->setCurrentText("1280x720");
        QCOMPARE(f->workers_made, 1);
        QVERIFY(w->worker_thread_virtual_camera->isFinished());
        QCOMPARE(w->default_image_play, QString("off"));
    }

    void two_quick_changes_leave_one_worker_at_the_last_size() {
        MyWidget* w = launched();
        QVERIFY(w != nullptr);
        press_resolution_button(w);
        const Mark before = mark();
        w->ui->comboBox_resolution->setCurrentText("720x1280");
        QPointer<CameraStart> second = w->virtual_cam.get();
        QThread* second_thread = w->worker_thread_virtual_camera.get();
        // No event is handled in between: the first new worker has not reported yet.
        w->ui->comboBox_resolution->setCurrentText("1080x1920");
        QCOMPARE(f->workers_made, 3);
        QVERIFY(second.isNull());  // ended and released, its thread with it
        QVERIFY(w->worker_thread_virtual_camera.get() != second_thread);
        QVERIFY(w->worker_thread_virtual_camera->isRunning());
        QVERIFY(wait_for_frames_at(QSize(1080, 1920), before));
        QCOMPARE(w->resolution, QSize(1080, 1920));
        QVERIFY(w->camera_is_running);
    }

    void select_virtual_camera_resolution_selects_by_pair_data() {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QJsonValue>("pair");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<int>("restarts");
        QTest::newRow("portrait pair")
            << "1280x720" << QJsonValue(QJsonArray{720, 1280}) << "720x1280" << 1;
        QTest::newRow("real numbers match")
            << "720x1280" << QJsonValue(QJsonArray{1280.0, 720.0}) << "1280x720" << 1;
        QTest::newRow("the current entry")
            << "1280x720" << QJsonValue(QJsonArray{1280, 720}) << "1280x720" << 0;
        QTest::newRow("not one of the eight")
            << "1280x720" << QJsonValue(QJsonArray{800, 600}) << "1280x720" << 0;
        QTest::newRow("a fraction")
            << "1280x720" << QJsonValue(QJsonArray{1920.5, 1080}) << "1280x720" << 0;
        QTest::newRow("one number")
            << "1280x720" << QJsonValue(QJsonArray{1920}) << "1280x720" << 0;
        QTest::newRow("texts") << "1280x720" << QJsonValue(QJsonArray{"1920", "1080"}) << "1280x720"
                               << 0;
        QTest::newRow("the item text") << "1280x720" << QJsonValue("1920x1080") << "1280x720" << 0;
    }

    void select_virtual_camera_resolution_selects_by_pair() {
        QFETCH(QString, current);
        QFETCH(QJsonValue, pair);
        QFETCH(QString, selected);
        QFETCH(int, restarts);
        MyWidget* w = launched();
        QVERIFY(w != nullptr);
        w->ui->comboBox_resolution->setCurrentText(current);
        const int workers_before = f->workers_made;
        const QSize resolution_before = w->resolution;

        w->select_virtual_camera_resolution(pair);

        QCOMPARE(w->ui->comboBox_resolution->currentText(), selected);
        QCOMPARE(f->workers_made - workers_before, restarts);
        if (restarts == 0) {
            QCOMPARE(w->resolution, resolution_before);
        } else {
            QCOMPARE(w->resolution, *output_resolution_size(selected));
        }
    }

    void select_virtual_camera_resolution_takes_the_window_pair() {
        MyWidget* w = launched();
        QVERIFY(w != nullptr);
        w->select_virtual_camera_resolution(QSize(800, 600));
        QCOMPARE(f->workers_made, 1);
        const Mark before = mark();
        w->select_virtual_camera_resolution(QSize(1440, 2560));
        QCOMPARE(w->ui->comboBox_resolution->currentText(), QString("1440x2560"));
        QCOMPARE(f->workers_made, 2);
        QVERIFY(wait_for_frames_at(QSize(1440, 2560), before));
    }

    void a_size_the_virtual_camera_does_not_take_is_reported_as_stopped_data() {
        QTest::addColumn<QString>("language_qm");
        QTest::addColumn<QString>("line");
        QTest::newRow("chinese") << "chinese.qm"
                                 << "虚拟摄像头无法切换到 720x1280，输出已停止：no virtual camera "
                                    "could be opened: test camera: held by another program。"
                                    "请关闭正在使用虚拟摄像头的程序，然后重新选择分辨率。";
        QTest::newRow("english")
            << "english.qm"
            << "The virtual camera did not take the size 720x1280; the output has stopped: no "
               "virtual camera could be opened: test camera: held by another program. Close the "
               "programs that use the virtual camera, then choose the resolution again.";
    }

    void a_size_the_virtual_camera_does_not_take_is_reported_as_stopped() {
        QFETCH(QString, language_qm);
        QFETCH(QString, line);
        MyWidget* w = launched();
        QVERIFY(w != nullptr);
        w->language_qm = language_qm;
        press_resolution_button(w);
        f->camera->fail_open("held by another program");

        w->ui->comboBox_resolution->setCurrentText("720x1280");

        QVERIFY(QTest::qWaitFor([w] { return status_text(*w).contains("720x1280"); }, 20000));
        QCoreApplication::processEvents();
        QCOMPARE(status_text(*w).split('\n').last(), line);
        QVERIFY(!w->camera_is_running);
        QCOMPARE(w->countdown_is_running, std::optional<bool>(false));
        QCOMPARE(w->time_up_is_running, std::optional<bool>(false));
        QVERIFY(w->ui->comboBox_resolution->isEnabled());
        QCOMPARE(w->ui->comboBox_resolution->styleSheet(), QString("color: black;font-size: 15px"));
        QVERIFY(w->scene_output->items().isEmpty());

        // Once the camera is free, choosing a size starts the output again.
        f->camera->allow_open();
        const Mark again = mark();
        w->ui->comboBox_resolution->setCurrentText("1280x720");
        QVERIFY(wait_for_frames_at(QSize(1280, 720), again));
        QVERIFY(QTest::qWaitFor([w] { return w->camera_is_running; }));
    }

    // 开始计时 while the worker of a new size is still opening makes a worker of its own; a
    // failure of that one is an ordinary failure, not a size that the camera did not take.
    void a_failure_after_a_restart_during_the_opening_is_an_ordinary_one() {
        MyWidget* w = launched();
        QVERIFY(w != nullptr);
        w->ui->spinBox_second->setValue(30);
        f->dialog_answers << write_picture(pictures, "background.png", QSize(640, 360),
                                           QColor(20, 120, 40));
        w->ui->pushButton_path->click();
        press_resolution_button(w);
        auto backends_made = std::make_shared<std::atomic<int>>(0);
        f->camera_from_worker = 2;
        f->camera_backend = [backends_made,
                             log = f->camera]() -> std::unique_ptr<VirtualCameraBackend> {
            if ((*backends_made)++ == 0) {
                return std::make_unique<StillOpeningBackend>();
            }
            return std::make_unique<LoggingCameraBackend>(log);
        };
        f->camera->fail_open("busy");

        w->ui->comboBox_resolution->setCurrentText("720x1280");
        w->ui->pushButton_start->click();

        QCOMPARE(f->workers_made, 3);
        QVERIFY(QTest::qWaitFor([w] { return status_text(*w).contains("busy"); }, 20000));
        QCoreApplication::processEvents();
        QCOMPARE(status_text(*w).split('\n').filter("busy"),
                 QStringList{"虚拟摄像头无法输出：no virtual camera could be opened: test camera: "
                             "busy。请按“开始计时”重试。"});
    }
};

QTEST_MAIN(TestMyWidgetResolution)
#include "tst_my_widget_resolution.moc"
