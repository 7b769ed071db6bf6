// The window's side of the output worker: making and replacing it, carrying the settings onto
// it, showing its frames, the Start / Stop / Close buttons, and stopping it for good.
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGraphicsPixmapItem>
#include <QThread>
#include <exception>

#include "core/image_conversions.h"
#include "core/picture_file.h"
#include "core/program_files.h"
#include "core/scene_sizing.h"
#include "platform/yuv4mpeg_file_backend.h"
#include "ui/my_widget.h"
#include "ui/status_lines.h"
#include "ui_ui_virtual_camera.h"
#include "workers/camera_onnx_processing.h"
#include "workers/virtual_camera.h"

namespace lumora {

namespace {

constexpr char kGrayControl[] = "color: gray;font-size: 15px";
constexpr char kBlackControl[] = "color: black;font-size: 15px";

// Style sheets are set per frame; re-polishing an unchanged one would cost a style pass each time.
void set_style_sheet(QWidget* widget, const char* style) {
    if (widget->styleSheet() != QLatin1String(style)) {
        widget->setStyleSheet(QLatin1String(style));
    }
}

QString true_false(bool value) {
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

}  // namespace

void MyWidget::default_image_show() {
    const PictureFile picture = read_picture_file(default_image_path);
    const QImage& opened = picture.image;
    if (opened.isNull()) {
        // No picture to play: the window still runs, and Start makes the first output worker.
        status(QStringLiteral("默认图像无法打开：") + default_image_path + QStringLiteral("（") +
                   picture_refusal(picture, true) + QStringLiteral("）"),
               QStringLiteral("The default picture cannot be opened: ") + default_image_path +
                   QStringLiteral(" (") + picture_refusal(picture, false) + QStringLiteral(")"));
        return;
    }
    try {
        default_image = qimage_to_image(opened.convertToFormat(QImage::Format_RGB888));
        cam_start();
    } catch (const std::exception& e) {
        status(QStringLiteral("虚拟摄像头无法启动：") + QString::fromUtf8(e.what()),
               QStringLiteral("The virtual camera cannot start: ") + QString::fromUtf8(e.what()));
    }
}

void MyWidget::cam_start() {
    // A running output thread is stopped and waited for before its worker is replaced.
    const bool replacing = worker_thread_virtual_camera != nullptr;
    stop_output_thread();
    if (replacing) {
        // The replaced worker's end reports are dropped: the window takes its end as reported.
        countdown_is_running = false;
        time_up_is_running = false;
        camera_is_running = false;
    }
    background_image = resized_to_resolution(background_image);

    auto thread = std::make_unique<WorkerThread>();
    // Without a default picture there is nothing to play: the new worker counts down at once.
    const QString first_phase = default_image.empty() ? QStringLiteral("off") : default_image_play;
    countdown_asked_ = first_phase == QLatin1String("off");
    auto worker = std::make_unique<CameraStart>(
        open_auto_scaling, context_.run_directory, first_phase, default_image, background_image,
        static_cast<int>(time1), checkbox_show_time_status, checkbox_show_text_status, final_text,
        explanation, time_text_font_size, explanation_font_size, time_text_pos_percentage,
        explanation_pos_percentage, resolution, font_file, start_color_array, end_color_array,
        num_colors, stroke_fill_color, stroke_width, video_qimage, video_device_image_size,
        video_device_pos_percentage, *scene_preview_size);
    if (context_.prepare_output_worker) {
        context_.prepare_output_worker(*worker);
    }
    worker->moveToThread(thread.get());
    connect(thread.get(), &QThread::started, worker.get(), &CameraStart::camera_countdown);
    // Reports of a replaced worker may still be queued; only the current worker's count.
    const quint64 generation = ++output_generation_;
    const quint64& newest = output_generation_;
    connect_while_newest(worker.get(), &CameraStart::signal, newest, generation,
                         &MyWidget::status_change);
    connect_while_newest(worker.get(), &CameraStart::camera_signal, newest, generation,
                         &MyWidget::is_running);
    connect_while_newest(worker.get(), &CameraStart::error_signal, newest, generation,
                         &MyWidget::output_worker_failed);
    connect_while_newest(worker.get(), &CameraStart::warning_signal, newest, generation,
                         &MyWidget::output_worker_warning);

    // The old worker's thread has finished, or was let go with its worker: both may be replaced.
    virtual_cam = std::move(worker);
    worker_thread_virtual_camera = std::move(thread);
    worker_thread_virtual_camera->start();
    ui->pushButton_start->setEnabled(true);
}

CameraStartSettings MyWidget::current_output_settings() const {
    CameraStartSettings s = virtual_cam->settings();
    s.open_auto_scaling = open_auto_scaling;
    s.default_image_play = QStringLiteral("off");
    s.background_image = background_image;
    s.countdown_seconds = static_cast<int>(time1);
    s.start_color_array = start_color_array;
    s.end_color_array = end_color_array;
    s.num_colors = num_colors;
    s.explanation = explanation;
    s.resolution = resolution;
    s.video_qimage = video_qimage;
    s.scene_preview_size = *scene_preview_size;
    CompositionSettings& c = s.composition;
    c.checkbox_show_time_status = checkbox_show_time_status;
    c.checkbox_show_text_status = checkbox_show_text_status;
    c.final_text = final_text;
    c.time_text_font_size = time_text_font_size;
    c.explanation_font_size = explanation_font_size;
    c.time_text_pos_percentage = time_text_pos_percentage;
    c.explanation_pos_percentage = explanation_pos_percentage;
    c.font_file = font_file;
    c.stroke_fill_color = stroke_fill_color;
    c.stroke_width = stroke_width;
    c.video_device_image_size = video_device_image_size;
    c.video_device_pos_percentage = video_device_pos_percentage;
    return s;
}

void MyWidget::cam_change() {
    background_image = resized_to_resolution(background_image);
    // One whole value: no frame is composed from a mix of old and new settings.
    virtual_cam->set_settings(current_output_settings());
}

void MyWidget::status_change(bool countdown_running, bool time_up_running, const QImage& qimage) {
    if (output_stopped() && (countdown_running || time_up_running)) {
        return;  // a frame the stopped worker composed before it saw the stop; its pass end follows
    }
    ui->comboBox_resolution->setEnabled(!camera_is_running);
    set_style_sheet(ui->comboBox_resolution, camera_is_running ? kGrayControl : kBlackControl);
    countdown_is_running = countdown_running;
    time_up_is_running = time_up_running;
    if (countdown_running || time_up_running) {
        scene_renew(qimage);
    } else {
        show_images();
        scene_output->clear();
    }
}

void MyWidget::scene_renew(const QImage& qimage) {
    scene_output->clear();
    const QPixmap frame = QPixmap::fromImage(qimage).scaled(whole_pixels(*scene_preview_size));
    auto* item = new QGraphicsPixmapItem(frame);
    scene_output->setSceneRect(0, 0, scene_preview_size->width(), scene_preview_size->height());
    scene_output->addItem(item);
}

void MyWidget::is_running(bool camera_running) {
    if (camera_running && resolution_opening_ &&
        resolution_opening_->generation == output_generation_) {
        resolution_opening_.reset();
    }
    // A stopped worker may have opened its camera just before it saw the stop.
    camera_is_running = camera_running && !output_stopped();
    diagnostic_line(QStringLiteral("摄像头启动状态：") + true_false(camera_running));
}

void MyWidget::output_worker_failed(const QString& error_text, const QStringList& backends) {
    // The worker lists each back-end tried on a line of its own; the report is one status line.
    const QString error = error_text.simplified();
    countdown_is_running = false;
    time_up_is_running = false;
    camera_is_running = false;
    ui->comboBox_resolution->setEnabled(true);
    set_style_sheet(ui->comboBox_resolution, kBlackControl);
    // The file named by LUMORA_VCAM_FILE has no driver to load and no size that a program can
    // hold, so its advice is given here; the device back-ends' errors say what to do for each
    // cause themselves (load the module, join the "video" group, close the app that holds it).
    const bool file = backends.contains(QLatin1String(kFileBackendName));
    const bool after_resolution_change =
        resolution_opening_ && resolution_opening_->generation == output_generation_;
    const QSize opening_size = after_resolution_change ? resolution_opening_->size : QSize();
    if (after_resolution_change) {
        resolution_opening_.reset();
    }
    if (after_resolution_change && !file) {
        // A new size that the virtual camera did not take: v4l2loopback keeps the format of a
        // device that another program holds open.
        const QString size =
            QStringLiteral("%1x%2").arg(opening_size.width()).arg(opening_size.height());
        status(QStringLiteral("虚拟摄像头无法切换到 ") + size + QStringLiteral("，输出已停止：") +
                   error + QStringLiteral("。请关闭正在使用虚拟摄像头的程序，然后重新选择分辨率。"),
               QStringLiteral("The virtual camera did not take the size ") + size +
                   QStringLiteral("; the output has stopped: ") + error +
                   QStringLiteral(". Close the programs that use the virtual camera, then choose "
                                  "the resolution again."));
        return;
    }

    QString chinese_advice = QStringLiteral("请按“开始计时”重试。");
    QString english_advice = QStringLiteral("Press Start to try again.");
    if (file && error.contains(QLatin1String(kStreamCannotStartOverThere))) {
        // Standard output or a terminal carries one stream for the process's life: the file
        // back-end refused to break it with another frame size.
        chinese_advice = QStringLiteral(
            "读取这条流的程序无法接受新的画面尺寸：请选回原来的分辨率继续输出，"
            "或重新启动读取程序（读取标准输出的程序须与 Lumora 一同重启）。");
        english_advice = QStringLiteral(
            "The program reading this stream cannot take a new frame size: choose the earlier "
            "resolution again to go on, or restart the reader (a reader of standard output "
            "together with Lumora).");
    } else if (file) {
        chinese_advice = QStringLiteral(
            "请检查 LUMORA_VCAM_FILE 所指的文件：位置可写、磁盘有空间；若是管道，"
            "要有程序一直在读它，然后按“开始计时”重试。");
        english_advice = QStringLiteral(
            "Check the file that LUMORA_VCAM_FILE names: a writable place with free space, or "
            "for a pipe, a program that keeps reading it; then press Start to try again.");
    }
    status(QStringLiteral("虚拟摄像头无法输出：") + error + QStringLiteral("。") + chinese_advice,
           QStringLiteral("The virtual camera cannot send frames: ") + error +
               QStringLiteral(". ") + english_advice);
}

void MyWidget::output_worker_warning(const QString& warning) {
    // The camera sends on; the line only says what some programs will not show and why.
    status(QStringLiteral("虚拟摄像头提示：") + warning,
           QStringLiteral("Virtual camera note: ") + warning);
}

bool MyWidget::fonts_can_draw() {
    for (const QString& file : {font_file, font_path_cn}) {
        const FontProblem problem = font_file_problem(file);
        if (!problem.empty()) {
            report_unusable_font(file, problem);
            return false;
        }
        if (font_path_cn == font_file) {
            break;
        }
    }
    return true;
}

void MyWidget::onclick_push_button_start_clicked() {
    try {
        if (time1 != 0 && !background_image.empty()) {
            if (!fonts_can_draw()) {
                return;
            }
            if (camera_is_running && virtual_cam) {
                // The picture is resized first, so that the settings follow the stops at once.
                // The stops are repeated after the settings: a pass that the worker began in
                // between (with the old gradient) ends after one frame, and the pass that
                // follows reads the new settings.
                background_image = resized_to_resolution(background_image);
                // A Stop held for the countdown before this one is no stop of the new one.
                virtual_cam->withdraw_countdown_stop();
                countdown_asked_ = true;
                virtual_cam->stop_countdown();
                virtual_cam->stop_time_up();
                cam_change();
                virtual_cam->stop_countdown();
                virtual_cam->stop_time_up();
                diagnostic_line(QStringLiteral("更新倒计时时间：") + time_text);
            } else {
                cam_start();
            }
            return;
        }
        if (time1 == 0) {
            ui->label_Countdown->setStyleSheet(QStringLiteral("color: red"));
            status(QStringLiteral("Please set the countdown time. (请设置倒计时时间)"));
        }
        if (background_image.empty()) {
            ui->pushButton_path->setStyleSheet(QStringLiteral("color: red"));
            status(QStringLiteral("Please select a background image. (请选择背景图像)"));
        }
    } catch (const std::exception& e) {
        diagnostic_line(QStringLiteral("开始计时失败：") + QString::fromUtf8(e.what()));
    }
}

void MyWidget::onclick_push_button_stop_clicked() {
    // The mirror turns true only with the worker's first report of a countdown; a Stop that
    // comes sooner ends the countdown all the same, since the worker holds the stop until a
    // countdown phase takes it, also one whose pass has not begun yet.
    if ((countdown_is_running == true || countdown_asked_) && virtual_cam) {
        virtual_cam->stop_countdown();
        virtual_cam->start_time_up();
        virtual_cam->stop_countdown_held();
    }
}

void MyWidget::onclick_push_button_close_clicked() {
    // With no default picture there is nothing to go back to.
    if (!virtual_cam || default_image.empty()) {
        return;
    }
    CameraStartSettings s = virtual_cam->settings();
    s.default_image_play = QStringLiteral("on");
    virtual_cam->set_settings(s);
}

void MyWidget::stop_thread() {
    // The mirrors turn true only with the worker's first report: a worker still opening its
    // camera (waiting for a pipe's reader, say) runs all the same.
    const bool thread_runs =
        worker_thread_virtual_camera && worker_thread_virtual_camera->isRunning();
    if (countdown_is_running != true && time_up_is_running != true && !camera_is_running &&
        !thread_runs) {
        return;
    }
    stop_output_thread();
    camera_is_running = false;
    if (!worker_thread_virtual_camera) {
        // Let go after the stop limit: its pass end will not come to free the box and clear
        // the view, so the window takes the end as reported.
        status_change(false, false, QImage());
    }
    diagnostic_line(QStringLiteral("虚拟摄像头线程资源已经回收"));
}

void MyWidget::stop_output_thread() {
    abandoned_workers_.free_ended();
    if (!worker_thread_virtual_camera) {
        return;
    }
    if (virtual_cam) {
        virtual_cam->stop_countdown();
        virtual_cam->stop_time_up();
        virtual_cam->stop_camera();
    }
    // The worker sees the stop within a frame; its sinks wait in short slices. The limit only
    // guards the window against a sink stuck in a call that no stop can cut short.
    if (!abandoned_workers_.wait_or_keep(worker_thread_virtual_camera, virtual_cam, this,
                                         kWorkerStopLimit)) {
        diagnostic_line(QStringLiteral("虚拟摄像头线程未能按时结束，已放弃等待"));
    }
}

bool MyWidget::output_stopped() const {
    // A worker let go has its signals cut: none of its reports come.
    return virtual_cam && !virtual_cam->camera_is_running;
}

void MyWidget::stop_thread_dev() {
    // As for the output: a capture worker still opening its device has not reported yet, and
    // would otherwise go on to capture after the Stop that was meant for it.
    const bool thread_runs =
        worker_thread_device_startup && worker_thread_device_startup->isRunning();
    if (video_capture_is_running != true && !thread_runs) {
        return;
    }
    stop_capture_thread();
    diagnostic_line(QStringLiteral("视频采集设备线程资源已经回收"));
}

void MyWidget::stop_capture_thread() {
    abandoned_workers_.free_ended();
    if (!worker_thread_device_startup) {
        return;
    }
    if (video_capture_device) {
        // The run flag first, so that the worker begins no further capture pass.
        video_capture_device->stop_video_capture();
        video_capture_device->stop_video_capture_device();
    }
    // The worker sees the stop within a frame; the limit guards the window against a device
    // stuck in a read or an open that no stop can cut short.
    if (abandoned_workers_.wait_or_keep(worker_thread_device_startup, video_capture_device, this,
                                        kWorkerStopLimit)) {
        return;
    }
    diagnostic_line(QStringLiteral("视频采集设备线程未能按时结束，已放弃等待"));
    // Its end report will not come: the window takes the end as reported.
    video_capture_device_status_change(false, false, QImage());
}

void MyWidget::stop_scan_thread() {
    abandoned_workers_.free_ended();
    // A scan ends by itself after its few probes; the limit guards against a device whose open
    // hangs.
    if (worker_thread_devices_list &&
        !abandoned_workers_.wait_or_keep(worker_thread_devices_list, get_video_devices, this,
                                         kWorkerStopLimit)) {
        diagnostic_line(QStringLiteral("视频采集设备扫描线程未能按时结束，已放弃等待"));
    }
}

void MyWidget::stop_all_threads() {
    stop_output_thread();
    stop_capture_thread();
    stop_scan_thread();
}

void MyWidget::closeEvent(QCloseEvent* /*event*/) {
    // Both end a worker thread that runs, whether or not its worker has reported.
    stop_thread();
    stop_thread_dev();
    stop_scan_thread();
    QCoreApplication::exit(0);
}

}  // namespace lumora
