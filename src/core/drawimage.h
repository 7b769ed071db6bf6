#pragma once

#include <QPixmap>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QString>
#include <memory>

#include "core/color.h"
#include "core/preview_text.h"

namespace lumora {

// Renders one text at a fixed font size by the text image rule and hands it back as a pixmap
// scaled for the preview scene. GUI thread only (QPixmap); an instance is not shared.
class DrawImage {
public:
    // Stores the values; nothing is validated. `percentage` is the preview scene's size divided
    // by the output resolution, per axis. The text is drawn through `text_source`, which must
    // outlive this object; without one the renderer uses a FontTextSource of its own.
    DrawImage(int font_size, QPointF percentage, QString font_path, QString text, Rgb text_color,
              Rgb stroke_fill_color, int stroke_width, TextSource* text_source = nullptr);
    ~DrawImage();
    DrawImage(const DrawImage&) = delete;
    DrawImage& operator=(const DrawImage&) = delete;

    // The text image (w x h) scaled to preview_size(w, h, percentage) as scaled_preview_image
    // scales it (Qt's defaults: Qt::IgnoreAspectRatio, Qt::FastTransformation). A null pixmap
    // when the text has no area or a scaled side comes to zero pixels. Renders afresh on every
    // call.
    // A text whose text image would be larger than the largest frame is drawn only where the
    // shown area lies (see preview_text_image); offset() then says where the pixmap lies in
    // the whole scaled text. Throws std::runtime_error when the font cannot be loaded or the
    // text cannot be drawn.
    QPixmap draw_image();

    // The rectangle of the scaled text (its pixels, relative to its top-left corner) that the
    // preview scene shows. Until it is set, kTextPixelBudget's worth of it (a square) from its
    // top-left corner.
    void set_shown_area(const QRect& area) { shown_ = area; }
    // Where the last pixmap's top-left corner lies in the whole scaled text, and whether it is
    // only the part shown: (0, 0) and false for the whole text.
    QPoint offset() const { return offset_; }
    bool part() const { return part_; }

private:
    int font_size_ = 0;
    QPointF percentage_;
    QString font_path_;
    QString text_;
    Rgb text_color_;
    Rgb stroke_fill_color_;
    int stroke_width_ = 0;
    std::unique_ptr<FontTextSource> own_text_source_;
    TextSource* text_source_ = nullptr;
    QRect shown_;
    QPoint offset_;
    bool part_ = false;
};

}  // namespace lumora
