// The preview scene: background picture, text previews in the manual and the automatic mode,
// and the background picture's three forms (loaded, preview-sized, output-sized).
#include <QDir>
#include <QGraphicsPixmapItem>
#include <QMetaObject>
#include <QRectF>
#include <exception>

#include "core/autodrawimage.h"
#include "core/drawimage.h"
#include "core/image_conversions.h"
#include "core/picture_file.h"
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
        preview_failure_.clear();
    } catch (const std::exception& e) {
        // A text that cannot be drawn (a font that does not load) ends the rebuild here; the
        // items added so far stay. A load or a held button rebuilds many times over: the same
        // failure is told once, until a rebuild succeeds.
        const QString line = QStringLiteral("预览绘制失败：") + QString::fromUtf8(e.what());
        if (line != preview_failure_) {
            diagnostic_line(line);
            preview_failure_ = line;
        }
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
    DrawImage time_text_renderer(time_text_font_size, percentage, font_file, time_text,
                                 start_color_array, stroke_fill_color, stroke_width,
                                 text_source_.get());
    time_text_image = draw_shown(time_text_renderer, time_text_item_pos);
    add_movable_text_item(time_text_image, time_text_item_pos, &MyWidget::time_text_handle_position,
                          time_text_renderer);

    if (explanation) {
        DrawImage explanation_renderer(explanation_font_size, percentage, font_path_cn,
                                       *explanation, start_color_array, stroke_fill_color,
                                       stroke_width, text_source_.get());
        explanation_image = draw_shown(explanation_renderer, explanation_item_pos);
        add_movable_text_item(explanation_image, explanation_item_pos,
                              &MyWidget::explanation_handle_position, explanation_renderer);
    }
}

QPixmap MyWidget::draw_shown(DrawImage& renderer, QPointF pos) const {
    // The scene, seen from the text's top-left corner.
    renderer.set_shown_area(QRectF(-pos, *scene_preview_size).toAlignedRect());
    return renderer.draw_image();
}

// Manual mode: the user drags the text, and each release stores its new position. A text drawn
// only where the scene showed it (one larger than the frame) is drawn again once the release has
// been handled, so that what the drag brought into the scene shows.
void MyWidget::add_movable_text_item(const QPixmap& pixmap, QPointF pos,
                                     void (MyWidget::*handle_position)(QPointF),
                                     const DrawImage& drawn) {
    auto* item = new MovablePixmapItem(pixmap, pos);
    item->setZValue(kTextLayer);
    item->setOffset(drawn.offset());
    item->setPos(pos);
    scene_preview->addItem(item);
    connect(item, &MovablePixmapItem::positionChanged, this, handle_position);
    if (drawn.part()) {
        connect(item, &MovablePixmapItem::positionChanged, this, [this] {
            QMetaObject::invokeMethod(this, &MyWidget::show_images, Qt::QueuedConnection);
        });
    }
}

// Automatic mode: the renderer placed the text, so it is not draggable.
void MyWidget::add_text_item(const QImage& image, QPointF pos) {
    auto* item = new QGraphicsPixmapItem(QPixmap::fromImage(image));
    item->setZValue(kTextLayer);
    item->setOffset(image.offset());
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
    // Shown as this system writes paths: backslashes on Windows, slashes elsewhere.
    const QString display_path = QDir::toNativeSeparators(path);
    status(QStringLiteral("图像路径：") + display_path,
           QStringLiteral("Image Path: ") + display_path);
    diagnostic_line(QStringLiteral("图像路径：") + path);

    const PictureFile picture = read_picture_file(path);
    if (picture.image.isNull()) {
        // The picture in use stays, with its path; the red mark of a missing picture stays too.
        report_picture_refused(display_path, picture);
        return;
    }
    image_path = path;
    pixmap = QPixmap::fromImage(picture.image);
    load_image();
    ui->pushButton_path->setStyleSheet(QStringLiteral("color: black"));
}

void MyWidget::report_picture_refused(const QString& display_path, const PictureFile& picture) {
    status(QStringLiteral("图像打开失败：") + display_path + QStringLiteral("（") +
               picture_refusal(picture, true) + QStringLiteral("）"),
           QStringLiteral("Image failed to open: ") + display_path + QStringLiteral(" (") +
               picture_refusal(picture, false) + QStringLiteral(")"));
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
