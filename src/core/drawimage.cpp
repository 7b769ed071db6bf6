/*
 * Wraps preview_text_image for one fixed text. The constructor stores the settings and a default
 * shown square. draw_image renders the text and records where the result lies, and offset and part
 * report that until the next call.
 */
#include "core/drawimage.h"

#include <cmath>
#include <utility>

namespace lumora {

DrawImage::DrawImage(int font_size, QPointF percentage, QString font_path, QString text,
                     Rgb text_color, Rgb stroke_fill_color, int stroke_width,
                     TextSource* text_source)
    : font_size_(font_size),
      percentage_(percentage),
      font_path_(std::move(font_path)),
      text_(std::move(text)),
      text_color_(text_color),
      stroke_fill_color_(stroke_fill_color),
      stroke_width_(stroke_width),
      text_source_(text_source) {
    // The side is the budget's square root, truncated, so the square holds at most
    // kTextPixelBudget pixels.
    const int side = static_cast<int>(std::sqrt(static_cast<double>(kTextPixelBudget)));
    shown_ = QRect(0, 0, side, side);
    if (text_source_ == nullptr) {
        own_text_source_ = std::make_unique<FontTextSource>();
        text_source_ = own_text_source_.get();
    }
}

DrawImage::~DrawImage() = default;

QPixmap DrawImage::draw_image() {
    PreviewText preview =
        preview_text_image(*text_source_, text_, font_path_, font_size_,
                           text_source_->measure(text_, font_path_, font_size_), text_color_,
                           stroke_fill_color_, stroke_width_, percentage_, shown_);
    // These are recorded before the null check, so offset() and part() also describe an empty
    // result.
    offset_ = preview.offset;
    part_ = preview.part;
    if (preview.image.isNull()) {
        return {};
    }
    return QPixmap::fromImage(std::move(preview.image));
}

}  // namespace lumora
