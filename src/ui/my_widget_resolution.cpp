// The output resolution: the resolution button stops the output, and choosing an entry of the
// resolution box re-fits the preview scene and starts a new output worker at the new size.
#include <QGraphicsView>
#include <QJsonArray>
#include <QJsonValue>
#include <cmath>
#include <exception>

#include "core/output_resolutions.h"
#include "core/scene_sizing.h"
#include "ui/my_widget.h"
#include "ui/status_lines.h"
#include "ui_ui_virtual_camera.h"
#include "workers/virtual_camera.h"

namespace lumora {

void MyWidget::write_default_image_play(const QString& value) {
    // A worker told to play a default picture that it does not have would end on an error.
    if (virtual_cam && !(value == QLatin1String("on") && default_image.empty())) {
        CameraStartSettings s = virtual_cam->settings();
        s.default_image_play = value;
        virtual_cam->set_settings(s);
    }
    default_image_play = value;
}

QSize MyWidget::view_size_showing(QSizeF scene) const {
    // The scene is fitted 2 pixels inside the view, room for the view's frame. A view cut down to
    // the scene itself would show scroll bars and lose 2 pixels at each later change, so the view
    // gets the scene's whole pixels (rounded up) plus its frame.
    const int frame = 2 * graphics_view_1()->frameWidth();
    return QSize(static_cast<int>(std::ceil(scene.width())) + frame,
                 static_cast<int>(std::ceil(scene.height())) + frame);
}

void MyWidget::onclick_resolution_change_clicked() {
    // Stopped first: a worker still running when told "off" may compose a countdown frame before
    // it sees the stop, and without a background picture that frame fails as an output error.
    // Blocks until the output thread has finished; its last reports, queued, then free the box.
    stop_thread();
    write_default_image_play(QStringLiteral("off"));
    if (open_merge == QLatin1String("on")) {
        show_merge();
    }
}

void MyWidget::get_resolution() {
    const QString text = ui->comboBox_resolution->currentText();
    const std::optional<QSize> chosen = output_resolution_size(text);
    if (!chosen || !scene_preview_size) {
        diagnostic_line(QStringLiteral("未知的摄像头分辨率：") + text);
        return;
    }
    resolution = *chosen;
    scene_preview_size = scene_preview_resize();
    scene_preview->setSceneRect(0, 0, scene_preview_size->width(), scene_preview_size->height());
    percentage = preview_percentage(*scene_preview_size, resolution);
    graphics_view_1()->resize(view_size_showing(*scene_preview_size));
    load_image();
    diagnostic_line(
        QStringLiteral("摄像头分辨率：[%1, %2]").arg(resolution.width()).arg(resolution.height()));

    write_default_image_play(QStringLiteral("on"));
    try {
        // cam_start ends a worker that is still starting before it makes the next one, so
        // quick changes leave one output thread, at the last size chosen.
        cam_start();
        resolution_opening_ = OpeningResolution{output_generation_, resolution};
    } catch (const std::exception& e) {
        status(QStringLiteral("虚拟摄像头无法启动：") + QString::fromUtf8(e.what()),
               QStringLiteral("The virtual camera cannot start: ") + QString::fromUtf8(e.what()));
    }
}

void MyWidget::select_virtual_camera_resolution(QSize size) {
    if (const std::optional<QString> text = output_resolution_text(size)) {
        // A change of entry runs get_resolution before this returns; the current entry, nothing.
        ui->comboBox_resolution->setCurrentText(*text);
    }
}

void MyWidget::select_virtual_camera_resolution(const QJsonValue& value) {
    const QJsonArray pair = value.toArray();
    if (!value.isArray() || pair.size() != 2 || !pair[0].isDouble() || !pair[1].isDouble()) {
        return;
    }
    const double width = pair[0].toDouble();
    const double height = pair[1].toDouble();
    for (const OutputResolution& row : output_resolutions) {
        if (width == row.width && height == row.height) {
            select_virtual_camera_resolution(QSize(row.width, row.height));
            return;
        }
    }
}

}  // namespace lumora
