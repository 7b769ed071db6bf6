#include "core/preview_text.h"

#include <cmath>
#include <stdexcept>
#include <utility>

namespace lumora {

TextBox FontTextSource::measure(const QString& text, const QString& font_file, int font_size) {
    return renderer_.measure(text, font_file, font_size);
}

TextImage FontTextSource::draw(const QString& text, const QString& font_file, int font_size,
                               Rgb text_color, Rgb stroke_fill_color, int stroke_width) {
    return renderer_.draw(text, font_file, font_size, text_color, stroke_fill_color, stroke_width);
}

int to_whole_pixels(double length) {
    return static_cast<int>(std::trunc(length));
}

QSize preview_size(int width, int height, QPointF percentage) {
    return {to_whole_pixels(width * percentage.x()), to_whole_pixels(height * percentage.y())};
}

QImage text_image_to_qimage(TextImage text_image) {
    const cv::Mat& rgba = text_image.rgba;
    if (rgba.empty()) {
        return {};
    }
    if (rgba.type() != CV_8UC4 || !rgba.isContinuous()) {
        throw std::runtime_error("a text image must be continuous 8-bit RGBA");
    }
    // The QImage holds a reference to the Mat's buffer and drops it with its last copy.
    auto* keeper = new cv::Mat(std::move(text_image.rgba));
    return QImage(
        keeper->data, keeper->cols, keeper->rows, static_cast<qsizetype>(keeper->step[0]),
        QImage::Format_RGBA8888, [](void* info) { delete static_cast<cv::Mat*>(info); }, keeper);
}

QImage scaled_preview_image(TextImage text_image, QPointF percentage) {
    const QImage image = text_image_to_qimage(std::move(text_image));
    const QSize target = preview_size(image.width(), image.height(), percentage);
    if (image.isNull() || target.isEmpty()) {
        return {};
    }
    // scaled() gives a new image of its own, or a copy sharing the same buffer when the size
    // is unchanged; either way the pixels stay alive.
    return image.scaled(target.width(), target.height());
}

}  // namespace lumora
