#pragma once

#include <QImage>
#include <QPointF>
#include <QRect>
#include <QSize>
#include <QString>

#include "core/color.h"
#include "core/text_image.h"

namespace lumora {

// Where the preview text renderers (AutoDrawImage, DrawImage) get text boxes and text images
// from. The renderers lay texts out only through this seam, so their layout can be checked
// against a fake without any font. Used on the GUI thread only.
class TextSource {
public:
    virtual ~TextSource() = default;
    // The measured box of the text image rule (the outline plays no part). Throws on failure.
    virtual TextBox measure(const QString& text, const QString& font_file, int font_size) = 0;
    // The text image of the text image rule. Throws on failure.
    virtual TextImage draw(const QString& text, const QString& font_file, int font_size,
                           Rgb text_color, Rgb stroke_fill_color, int stroke_width) = 0;
    // The pixels of that text image inside region (image coordinates, inside the image), as a
    // CV_8UC4 image of the region's size, at a cost that follows the region. Throws on failure.
    virtual cv::Mat draw_region(const QString& text, const QString& font_file, int font_size,
                                Rgb text_color, Rgb stroke_fill_color, int stroke_width,
                                const cv::Rect& region) = 0;
};

// The real source: FreeType through one TextRenderer, whose loaded faces are kept for the life
// of this object. The window keeps one and hands it to every preview renderer it creates, so a
// redraw on each keystroke measures with faces that are already loaded.
class FontTextSource final : public TextSource {
public:
    TextBox measure(const QString& text, const QString& font_file, int font_size) override;
    TextImage draw(const QString& text, const QString& font_file, int font_size, Rgb text_color,
                   Rgb stroke_fill_color, int stroke_width) override;
    cv::Mat draw_region(const QString& text, const QString& font_file, int font_size,
                        Rgb text_color, Rgb stroke_fill_color, int stroke_width,
                        const cv::Rect& region) override;
    // See TextRenderer::largest_bitmap_pixels.
    long long largest_bitmap_pixels() const { return renderer_.largest_bitmap_pixels(); }

private:
    TextRenderer renderer_;
};

// The one rounding rule of the preview renderers for a real length that becomes whole pixels:
// truncation toward zero, as frame composition places its overlays. So a preview side below one
// pixel comes to zero, and the preview is then a null image.
int to_whole_pixels(double length);

// The preview size of a w x h output image under the preview ratio `percentage` (x, y):
// each side times its own ratio, made whole by to_whole_pixels.
QSize preview_size(int width, int height, QPointF percentage);

// The text image as a Format_RGBA8888 QImage (straight alpha) sharing the Mat's pixels, which
// the QImage keeps alive: no copy. Null when the text image has no area. Throws when the Mat
// is not continuous 8-bit RGBA.
QImage text_image_to_qimage(TextImage text_image);

// The text image as a Format_RGBA8888 QImage (straight alpha, owning its pixels) scaled with
// QImage::scaled to preview_size and Qt's defaults (Qt::IgnoreAspectRatio,
// Qt::FastTransformation). Null when the text image has no area or a preview side is zero.
QImage scaled_preview_image(TextImage text_image, QPointF percentage);

// What a preview renderer draws of a text: the text image scaled by scaled_preview_image.
// Unless the whole text image would hold more than kTextPixelBudget pixels (a text larger or
// longer than the largest frame): then only the part of the scaled image inside `shown` (in
// its pixels: the part that the preview scene shows) is drawn, rendered at about the preview's
// own scale rather than at font_size and scaled to that part's size. The rule renders the whole
// text and scales it down, which at such sizes would cost far more than the preview shows.
struct PreviewText {
    QImage image;  // null when no preview pixel shows
    // Where image lies in the whole scaled text ((0, 0) for the whole), and whether it is only
    // the part shown.
    QPoint offset;
    bool part = false;
};
// box: the text's measured box at font_size.
PreviewText preview_text_image(TextSource& source, const QString& text, const QString& font_file,
                               int font_size, const TextBox& box, Rgb text_color,
                               Rgb stroke_fill_color, int stroke_width, QPointF percentage,
                               const QRect& shown);

}  // namespace lumora
