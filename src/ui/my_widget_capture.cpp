// The capture road in the window: the device scan and the device and frame size lists, the
// capture worker's start, restart and stop, background removal, and each capture report shown
// in the capture view, merged into the preview and handed to the output worker.
#include <QGraphicsPixmapItem>
#include <QGraphicsView>
#include <QThread>
#include <QVariant>

#include "core/nearest_scale.h"
#include "core/overlay.h"
#include "core/scene_sizing.h"
#include "ui/movablepixmapItem.h"
#include "ui/my_widget.h"
#include "ui/status_lines.h"
#include "ui_ui_virtual_camera.h"
#include "workers/camera_onnx_processing.h"
#include "workers/get_camera_list.h"
#include "workers/virtual_camera.h"

namespace lumora {

namespace {

constexpr char kGrayControl[] = "color: gray;font-size: 15px";
constexpr char kBlackControl[] = "color: black;font-size: 15px";
constexpr qreal kCaptureViewLayer = 1000;
constexpr qreal kMergedCaptureLayer = 900;  // the merged capture picture is found by this layer

QString size_key(QSize size) {
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

QString resolution_text(QSize size) {
    return QStringLiteral("[%1, %2]").arg(size.width()).arg(size.height());
}

// A frame size list item's pair; an invalid size for the form's own items, which carry none.
QSize item_size(const QVariant& data) {
    return data.canConvert<QSize>() ? data.toSize() : QSize();
}

void set_control_enabled(QWidget* control, bool enabled) {
    control->setEnabled(enabled);
    control->setStyleSheet(QLatin1String(enabled ? kBlackControl : kGrayControl));
}

}  // namespace

// ---- Scan and selection ----------------------------------------------------------------------

void MyWidget::get_video_devices_list() {
    stop_thread_dev();
    set_control_enabled(ui->pushButton_get_dev_list, false);
    set_control_enabled(ui->comboBox_dev, false);
    set_control_enabled(ui->pushButton_start_dev, false);

    // The controls are grey while a scan runs, so an earlier scan has normally ended; its thread
    // is still waited for before it is replaced.
    if (worker_thread_devices_list) {
        worker_thread_devices_list->quit_and_wait();
    }
    auto thread = std::make_unique<WorkerThread>();
    // The lister takes the multimedia layer's device list here, in the GUI thread.
    auto lister = std::make_unique<GetVideoList>(context_.make_device_lister
                                                     ? context_.make_device_lister()
                                                     : make_platform_video_device_lister());
    lister->moveToThread(thread.get());
    // Connected before the start, so that the one report cannot be lost.
    connect(lister.get(), &GetVideoList::error_signal, this, &MyWidget::device_scan_failed);
    connect(lister.get(), &GetVideoList::signal, this, &MyWidget::get_device_list);
    connect(thread.get(), &QThread::started, lister.get(), &GetVideoList::get_video_devices);
    get_video_devices = std::move(lister);
    worker_thread_devices_list = std::move(thread);
    // The probe begins once the window's event loop runs: its first capture source loads the
    // capture module, and loading holds the dynamic linker's lock for that while, which would
    // stall the start-up's own library loads (the default picture's decoder) behind it. A scan
    // replaced or closed before then never starts; a destroyed thread drops the queued start.
    QMetaObject::invokeMethod(worker_thread_devices_list.get(), "start", Qt::QueuedConnection);

    status(
        QStringLiteral("正在扫描当前系统可用视频采集设备，请稍后..."),
        QStringLiteral("Scanning for available video capture devices on the current system, please "
                       "wait..."));
}

void MyWidget::device_scan_failed(const QString& error_text) {
    // The lister follows this with an empty list, which re-enables the controls.
    status(QStringLiteral("视频采集设备扫描失败：") + error_text.simplified(),
           QStringLiteral("Scanning for video capture devices failed: ") + error_text.simplified());
}

void MyWidget::get_device_list(bool status_ok, const QList<DeviceRecord>& devices) {
    if (worker_thread_devices_list) {
        // The lister returns right after its report, so this wait is short. Taken first, it
        // also orders everything the scan thread wrote (the list included) before the reads
        // below, where ThreadSanitizer can see it.
        worker_thread_devices_list->quit_and_wait();
    }
    dev_list = devices;
    if (!status_ok) {
        return;
    }
    // Clearing and adding the first item run set_video_device through currentIndexChanged.
    ui->comboBox_dev->clear();
    for (const DeviceRecord& record : devices) {
        ui->comboBox_dev->addItem(record.name, record.qt_index);
    }
    set_video_device_resolution();
    status(QStringLiteral("视频采集设备扫描完成"),
           QStringLiteral("Video capture device scanning complete."));
    set_control_enabled(ui->pushButton_get_dev_list, true);
    set_control_enabled(ui->comboBox_dev, true);
    set_control_enabled(ui->pushButton_start_dev, true);
}

const DeviceRecord* MyWidget::current_device_record() const {
    const QVariant current = ui->comboBox_dev->currentData();
    if (!dev_list || !current.isValid()) {
        return nullptr;
    }
    const int qt_index = current.toInt();
    for (const DeviceRecord& record : *dev_list) {
        if (record.qt_index == qt_index) {
            return &record;
        }
    }
    return nullptr;
}

void MyWidget::set_video_device() {
    const QVariant current = ui->comboBox_dev->currentData();
    if (current.isValid()) {
        video_device = current.toInt();
    }
    set_video_device_resolution();
    diagnostic_line(QStringLiteral("视频设备：") + QString::number(video_device));
}

void MyWidget::set_video_device_resolution() {
    // Clearing and adding the first item run get_video_device_resolution.
    ui->comboBox_dev_resolution->clear();
    if (const DeviceRecord* record = current_device_record()) {
        for (const FrameSizeFormat& format : record->formats) {
            ui->comboBox_dev_resolution->addItem(format.key, QVariant::fromValue(format.size));
        }
    }
}

void MyWidget::get_video_device_resolution() {
    if (current_device_record() != nullptr) {
        // An empty list (a device that names no frame size) keeps the last pair, so that the
        // setting always holds a pair; Start then leaves the size to the device.
        const QSize chosen = item_size(ui->comboBox_dev_resolution->currentData());
        if (chosen.isValid()) {
            resolution_dev = chosen;
        }
    }
    diagnostic_line(QStringLiteral("视频设备分辨率：") + resolution_text(resolution_dev));
}

void MyWidget::select_video_resolution(QSize resolution_pair) {
    // A text that no item shows leaves the current item, and so runs no handler.
    ui->comboBox_dev_resolution->setCurrentText(size_key(resolution_pair));
}

void MyWidget::restore_dev_resolution_labels() {
    QComboBox* list = ui->comboBox_dev_resolution;
    for (int i = 0; i < list->count(); ++i) {
        const QSize size = item_size(list->itemData(i));
        if (size.isValid()) {
            list->setItemText(i, size_key(size));
        }
    }
}

// ---- Capture start, stop and settings ---------------------------------------------------------

QSize MyWidget::requested_capture_size() const {
    // A device that names no frame size is left at its own; an empty size asks for none.
    const DeviceRecord* record = current_device_record();
    if (record != nullptr && record->formats.isEmpty()) {
        return {};
    }
    return resolution_dev;
}

void MyWidget::start_device() {
    status(QStringLiteral("正在启动视频采集设备，请稍后..."),
           QStringLiteral("Starting video capture device, please wait..."));
    const bool has_device = ui->comboBox_dev->currentData().isValid();
    // A worker that ended (an error, or its final report still queued) takes no new pass.
    const bool worker_runs = video_capture_is_running == true && video_capture_device &&
                             video_capture_device->video_capture_is_running();
    if (worker_runs && has_device) {
        // The settings first: the pass that the device stop begins reads them.
        video_capture_device->set_settings(
            CaptureSettings{video_device, requested_capture_size(), open_pphumanseg});
        video_capture_device->stop_video_capture_device();
    } else if (has_device) {
        start_capture_worker();
    } else {
        status(QStringLiteral("没有发现可用的视频采集设备"));
    }
}

void MyWidget::start_capture_worker() {
    // A thread that still runs (Start pressed again before the first report, or a worker whose
    // device never opened) is stopped and waited for before it is replaced.
    stop_capture_thread();

    auto thread = std::make_unique<WorkerThread>();
    auto worker =
        std::make_unique<CameraProcessing>(video_device, requested_capture_size(), open_pphumanseg,
                                           target_size, sess, input_name, label_name);
    worker->set_capture_source_factory(context_.make_capture_source
                                           ? context_.make_capture_source
                                           : CaptureSourceFactory(&make_platform_capture_source));
    // Frames that arrive while the window still has one to handle are left out.
    worker->gate_frames_to_main_thread();
    worker->moveToThread(thread.get());

    // Reports of a replaced worker may still be queued; only the current worker's count.
    const quint64 generation = ++capture_generation_;
    connect(thread.get(), &QThread::started, worker.get(), &CameraProcessing::seg_camera);
    connect(worker.get(), &CameraProcessing::signal, this,
            [this, generation](bool running, bool device_running, const QImage& image) {
                if (generation == capture_generation_) {
                    video_capture_device_status_change(running, device_running, image);
                }
            });
    connect(worker.get(), &CameraProcessing::error_signal, this,
            [this, generation](const QString& error_text) {
                if (generation == capture_generation_) {
                    capture_worker_failed(error_text);
                }
            });

    // The earlier thread has finished: both may go now.
    video_capture_device = std::move(worker);
    worker_thread_device_startup = std::move(thread);
    worker_thread_device_startup->start();
}

void MyWidget::capture_worker_failed(const QString& error_text) {
    // The worker's final (false, false) report follows and resets the mirrors and the view.
    const QString error = error_text.simplified();
    status(QStringLiteral("视频采集设备出错：") + error +
               QStringLiteral("。请检查设备已连接且未被其他程序占用，然后按“启动”重试。"),
           QStringLiteral("The video capture device failed: ") + error +
               QStringLiteral(". Check that it is connected and not used by another program, "
                              "then press Start to try again."));
}

void MyWidget::stop_device() {
    stop_thread_dev();
}

void MyWidget::remove_background() {
    open_pphumanseg =
        ui->checkBox_remove_background->isChecked() ? QStringLiteral("on") : QStringLiteral("off");
    if (video_capture_device_is_running == true && video_capture_device) {
        CaptureSettings settings = video_capture_device->settings();
        settings.open_pphumanseg = open_pphumanseg;
        video_capture_device->set_settings(settings);
    }
}

void MyWidget::check_box_merge_clicked() {
    open_merge = ui->checkBox_merge->isChecked() ? QStringLiteral("on") : QStringLiteral("off");
    // The rebuild removes the merged picture; the next capture report draws it again.
    show_images();
}

// ---- Capture reports ----------------------------------------------------------------------------

void MyWidget::video_capture_device_status_change(bool capture_running, bool device_running,
                                                  const QImage& qimage) {
    video_capture_is_running = capture_running;
    video_capture_device_is_running = device_running;
    video_qimage = qimage;
    video_pixmap = QPixmap::fromImage(qimage);
    if (device_running) {
        scene_renew(*video_pixmap);
    } else {
        scene_dev->clear();
        if (worker_thread_device_startup) {
            // Takes effect once the worker's loop has returned.
            worker_thread_device_startup->quit();
        }
    }
    if (open_merge == QLatin1String("on") && is_updating_video) {
        show_merge();
    }
    hand_capture_picture_to_output();
}

void MyWidget::hand_capture_picture_to_output() {
    if (!camera_is_running || !virtual_cam) {
        return;
    }
    const bool merge_on = open_merge == QLatin1String("on");
    if (!merge_on && open_merge != QLatin1String("off")) {
        return;
    }
    // Only this thread writes the worker's settings, so the copy taken here is the latest; the
    // image, its size factor and its position reach the worker as one value.
    CameraStartSettings settings = virtual_cam->settings();
    if (merge_on) {
        settings.video_qimage = video_qimage;
        settings.composition.video_device_image_size = video_device_image_size;
        settings.composition.video_device_pos_percentage = video_device_pos_percentage;
    } else {
        settings.video_qimage = QImage();
    }
    virtual_cam->set_settings(settings);
}

void MyWidget::scene_renew(const QPixmap& video_frame) {
    if (!scene_dev_size) {
        return;  // before set-up the capture scene has no size
    }
    scene_dev->clear();
    auto* item = new QGraphicsPixmapItem(video_frame.scaled(whole_pixels(*scene_dev_size)));
    item->setZValue(kCaptureViewLayer);
    scene_dev->setSceneRect(0, 0, scene_dev_size->width(), scene_dev_size->height());
    scene_dev->addItem(item);
}

QRectF MyWidget::preview_area_shown() const {
    QGraphicsView* view = graphics_view_1();
    const QRectF in_view = view->mapToScene(view->viewport()->rect()).boundingRect();
    return in_view.united(scene_preview->sceneRect());
}

void MyWidget::show_merge() {
    if (!video_pixmap) {
        return;  // no capture report yet
    }
    const auto items = scene_preview->items();
    for (QGraphicsItem* item : items) {
        if (item->zValue() == kMergedCaptureLayer) {
            scene_preview->removeItem(item);
            delete item;
        }
    }
    const double factor_x = percentage.x() * video_device_image_size;
    const double factor_y = percentage.y() * video_device_image_size;
    const QSize merged(integer_part(video_qimage.width() * factor_x),
                       integer_part(video_qimage.height() * factor_y));
    // Only the part that the preview shows is scaled, so that a large factor costs no more than
    // the view; the item keeps the whole picture's corner as its position, the part drawn at
    // its offset, so that a drag reports the same position as before.
    const QRect part = shown_part(merged, video_device_item_pos, preview_area_shown());
    QPixmap shown;
    if (!part.isEmpty()) {
        shown = QPixmap::fromImage(
            scaled_nearest_part(video_qimage, merged.width(), merged.height(), part));
    }
    auto* item = new MovablePixmapItem(shown, video_device_item_pos);
    item->setOffset(part.topLeft());
    item->setZValue(kMergedCaptureLayer);
    item->setPos(video_device_item_pos);
    scene_preview->addItem(item);
    connect(item, &MovablePixmapItem::positionChanged, this,
            &MyWidget::video_device_handle_position);
    connect(item, &MovablePixmapItem::cameraChanged, this, &MyWidget::video_device_updating_video);
}

}  // namespace lumora
