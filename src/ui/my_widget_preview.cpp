// The preview scene: background picture, text previews in the manual and the automatic mode,
// and the background picture's three forms (loaded, preview-sized, output-sized).
#include <QGraphicsPixmapItem>
#include <exception>

#include "core/autodrawimage.h"
#include "core/drawimage.h"
#include "core/image_conversions.h"
#include "core/resample.h"
#include "core/scene_sizing.h"
#include "ui/movablepixmapItem.h"
#include "ui/my_widget.h"
#include "ui/status_lines.h"
#include "ui_ui_virtual_camera.h"

namespace lumora {

namespace {
constexpr qreal kBackgroundLayer = 800;
constexpr qreal kTextLayer = 1000;
}  // namespace

void MyWidget::show_images() {
    scene_preview->clear();
    // A merged picture held with the mouse went with the scene; its release will never come.
    is_updating_video = true;
    try {
        if (open_auto_scaling == QLatin1String("on")) {
            auto_scaling();
        } else if (open_auto_scaling == QLatin1String("off")) {
            scaling();
        }
    } catch (const std::exception& e) {
        // A text that cannot be drawn (a font that does not load) ends the rebuild here; the
        // items added so far stay.
        diagnostic_line(QStringLiteral("预览绘制失败：") + QString::fromUtf8(e.what()));
    }
}

void MyWidget::add_background_item() {
    auto* background = new QGraphicsPixmapItem(scaled_pixmap);
    background->setZValue(kBackgroundLayer);
    scene_preview->addItem(background);
}

void MyWidget::auto_scaling() {
    add_background_item();
    autodrawimage = std::make_unique<AutoDrawImage>(
        time_text, explanation, resolution, percentage, font_file, font_path_cn, start_color_array,
        stroke_fill_color, stroke_width, text_source_.get());
    connect(autodrawimage.get(), &AutoDrawImage::time_text_signal, this,
            &MyWidget::time_text_font_size_change);
    connect(autodrawimage.get(), &AutoDrawImage::explanation_signal, this,
            &MyWidget::explanation_font_size_change);
    autodrawimage->image_data();
}

void MyWidget::scaling() {
    add_background_item();
    time_text_image =
        DrawImage(time_text_font_size, percentage, font_file, time_text, start_color_array,
                  stroke_fill_color, stroke_width, text_source_.get())
            .draw_image();
    add_movable_text_item(time_text_image, time_text_item_pos,
                          &MyWidget::time_text_handle_position);

    if (explanation) {
        explanation_image =
            DrawImage(explanation_font_size, percentage, font_path_cn, *explanation,
                      start_color_array, stroke_fill_color, stroke_width, text_source_.get())
                .draw_image();
        add_movable_text_item(explanation_image, explanation_item_pos,
                              &MyWidget::explanation_handle_position);
    }
}

// Manual mode: the user drags the text, and each release stores its new position.
void MyWidget::add_movable_text_item(const QPixmap& pixmap, QPointF pos,
                                     void (MyWidget::*handle_position)(QPointF)) {
    auto* item = new MovablePixmapItem(pixmap, pos);
    item->setZValue(kTextLayer);
    item->setPos(pos);
    scene_preview->addItem(item);
    connect(item, &MovablePixmapItem::positionChanged, this, handle_position);
}

// Automatic mode: the renderer placed the text, so it is not draggable.
void MyWidget::add_text_item(const QImage& image, QPointF pos) {
    auto* item = new QGraphicsPixmapItem(QPixmap::fromImage(image));
    item->setZValue(kTextLayer);
    item->setPos(pos);
    scene_preview->addItem(item);
}

void MyWidget::time_text_font_size_change(const QImage& time_text_qimage, int font_size,
                                          QPointF time_text_pos, const QString& /*status*/) {
    add_text_item(time_text_qimage, time_text_pos);
    time_text_font_size = font_size;
    time_text_handle_position(time_text_pos);
}

void MyWidget::explanation_font_size_change(const QImage& explanation_qimage, int font_size,
                                            QPointF explanation_pos, const QString& /*status*/) {
    add_text_item(explanation_qimage, explanation_pos);
    explanation_font_size = font_size;
    explanation_handle_position(explanation_pos);
}

void MyWidget::select_image() {
    const QString path = context_.get_open_file_name(
        this, QStringLiteral("Open Image File"), QString(), QStringLiteral("*.jpg *.gif *.png"));
    // Cancel keeps the picture in use and its path, so a later save still names it.
    if (path.isEmpty()) {
        return;
    }
    QString display_path = path;
    display_path.replace(u'/', u'\\');
    status(QStringLiteral("图像路径：") + display_path,
           QStringLiteral("Image Path: ") + display_path);
    diagnostic_line(QStringLiteral("图像路径：") + path);

    const QPixmap loaded(path);
    if (loaded.isNull()) {
        // The picture in use stays, with its path; the red mark of a missing picture stays too.
        status(QStringLiteral("图像打开失败：") + display_path,
               QStringLiteral("Image failed to open: ") + display_path);
        return;
    }
    image_path = path;
    pixmap = loaded;
    load_image();
    ui->pushButton_path->setStyleSheet(QStringLiteral("color: black"));
}

void MyWidget::load_image() {
    if (pixmap.isNull()) {
        return;
    }
    scaled_pixmap = pixmap.scaled(whole_pixels(*scene_preview_size));
    scene_preview->setSceneRect(0, 0, scene_preview_size->width(), scene_preview_size->height());
    time_text_handle_position(time_text_item_pos);
    explanation_handle_position(explanation_item_pos);
    show_images();
    try {
        background_image = resized_to_resolution(pixmap_to_image(pixmap));
    } catch (const std::exception& e) {
        diagnostic_line(QStringLiteral("背景图像转换失败：") + QString::fromUtf8(e.what()));
    }
}

cv::Mat MyWidget::pixmap_to_image(const QPixmap& pixmap) {
    // Straight (not premultiplied) RGBA in R,G,B,A byte order whatever the pixmap's own format;
    // the conversion skips row padding.
    return qimage_to_image(pixmap.toImage().convertToFormat(QImage::Format_RGBA8888));
}

cv::Mat MyWidget::resized_to_resolution(const cv::Mat& image) const {
    if (image.empty() || (image.cols == resolution.width() && image.rows == resolution.height())) {
        return image;
    }
    return resize_bicubic(image, resolution.width(), resolution.height());
}

}  // namespace lumora
