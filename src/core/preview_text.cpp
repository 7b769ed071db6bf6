/*
 * Builds the text images that the preview renderers show, scaled by the preview ratio.
 * FontTextSource hands measuring and drawing to its one TextRenderer; draw_region builds a
 * coverage over the region and colours it. text_image_to_qimage wraps a text image's Mat in a
 * QImage without copying, and scaled_preview_image scales that to preview_size. preview_text_image
 * draws and scales the whole text when its box at font_size fits kTextPixelBudget. Otherwise it
 * clips `shown` to the preview and has preview_part render only that part, at a reduced font size.
 */
#include "core/preview_text.h"

#include <algorithm>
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

cv::Mat FontTextSource::draw_region(const QString& text, const QString& font_file, int font_size,
                                    Rgb text_color, Rgb stroke_fill_color, int stroke_width,
                                    const cv::Rect& region) {
    // A negative stroke width reaches the coverage as 0; coloured_region then paints the covered
    // pixels with the text and stroke colours.
    return renderer_.coverage(text, font_file, font_size, std::max(0, stroke_width), region)
        .coloured_region(text_color, stroke_fill_color);
}

int to_whole_pixels(double length) {
    // Truncation, not rounding: 99.9 gives 99 and -0.7 gives 0.
    return static_cast<int>(std::trunc(length));
}

QSize preview_size(int width, int height, QPointF percentage) {
    // The product is taken in double before truncation: 1000 x 300 at (0.25, 0.5) gives 250 x 150.
    return {to_whole_pixels(width * percentage.x()), to_whole_pixels(height * percentage.y())};
}

QImage text_image_to_qimage(TextImage text_image) {
    const cv::Mat& rgba = text_image.rgba;
    if (rgba.empty()) {
        return {};
    }
    // QImage is built straight on the buffer as Format_RGBA8888 with step[0] as bytes per line, so
    // only this layout is accepted.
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
    // A null image has zero width, so its target is empty as well; a side below one pixel, such as
    // 500 x 0.001 = 0.5, also ends here.
    if (image.isNull() || target.isEmpty()) {
        return {};
    }
    // scaled() gives a new image of its own, or a copy sharing the same buffer when the size
    // is unchanged; either way the pixels stay alive.
    return image.scaled(target.width(), target.height());
}

namespace {

// The part `shown` (inside the whole preview of preview_size pixels) of a text too large to
// render whole: rendered at the preview's scale over that part only, then scaled to it.
QImage preview_part(TextSource& source, const QString& text, const QString& font_file,
                    int font_size, Rgb text_color, Rgb stroke_fill_color, int stroke_width,
                    QPointF percentage, QSize preview_size, const QRect& shown) {
    // The larger ratio is used, capped at 1, so the render is never below the preview's resolution
    // on either axis nor above font_size. At (0.2, 0.25) and font_size 400 the scale is 0.25 and
    // size is ceil(100) = 100; the clamp keeps at least 1.
    const double scale = std::min(1.0, std::max(percentage.x(), percentage.y()));
    const int size = std::clamp(static_cast<int>(std::ceil(font_size * scale)), 1, font_size);
    // The stroke shrinks with the font, but a stroke never vanishes: 6 at 400 becomes lround(6 *
    // 100 / 400) = lround(1.5) = 2.
    const int stroke =
        stroke_width > 0
            ? std::max(1, static_cast<int>(std::lround(1.0 * stroke_width * size / font_size)))
            : 0;
    // Measured again at the reduced size rather than scaling box, since glyph metrics need not
    // scale exactly.
    const TextBox box = source.measure(text, font_file, size);
    const int width = box.left + box.right;
    const int height = box.top + box.bottom;
    if (width <= 0 || height <= 0) {
        return {};
    }
    // fx and fy map preview pixels to pixels of the reduced render: a render 3000 wide over a
    // preview 1500 wide gives fx = 2.
    const double fx = static_cast<double>(width) / preview_size.width();
    const double fy = static_cast<double>(height) / preview_size.height();
    const cv::Point first(static_cast<int>(std::floor(shown.left() * fx)),
                          static_cast<int>(std::floor(shown.top() * fy)));
    // QRect::right() is inclusive, so +1 makes the end exclusive; shown 100..199 with fx = 2 gives
    // render columns 200..399.
    const cv::Point end(static_cast<int>(std::ceil((shown.right() + 1) * fx)),
                        static_cast<int>(std::ceil((shown.bottom() + 1) * fy)));
    // The floor and ceil above can reach past the render, so the region is cut to it.
    const cv::Rect region = cv::Rect(first, end) & cv::Rect(0, 0, width, height);
    if (region.empty()) {
        return {};
    }
    TextImage part;
    part.rgba =
        source.draw_region(text, font_file, size, text_color, stroke_fill_color, stroke, region);
    part.width = region.width;
    part.height = region.height;
    // Scaled to exactly the shown size, ignoring aspect ratio, so the part fills its place at
    // part.topLeft().
    return text_image_to_qimage(std::move(part)).scaled(shown.width(), shown.height());
}

}  // namespace

PreviewText preview_text_image(TextSource& source, const QString& text, const QString& font_file,
                               int font_size, const TextBox& box, Rgb text_color,
                               Rgb stroke_fill_color, int stroke_width, QPointF percentage,
                               const QRect& shown) {
    const int width = box.left + box.right;
    const int height = box.top + box.bottom;
    // The product is taken in long long so that a very large box cannot overflow int.
    if (1LL * width * height <= kTextPixelBudget) {
        return {scaled_preview_image(source.draw(text, font_file, font_size, text_color,
                                                 stroke_fill_color, stroke_width),
                                     percentage),
                QPoint(), false};
    }
    // Sized from the box at font_size, the same size the whole scaled image would have, so `shown`
    // and the returned offset use its pixels.
    const QSize preview = preview_size(width, height, percentage);
    const QRect part = shown & QRect(QPoint(0, 0), preview);
    if (preview.isEmpty() || part.isEmpty()) {
        // Still marked as a part, so a caller can tell that nothing of the large text is on
        // screen.
        return {QImage(), part.topLeft(), true};
    }
    return {preview_part(source, text, font_file, font_size, text_color, stroke_fill_color,
                         stroke_width, percentage, preview, part),
            part.topLeft(), true};
}

}  // namespace lumora
