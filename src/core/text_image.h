#pragma once

#include <QString>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <opencv2/core.hpp>
#include <stdexcept>
#include <vector>

#include "core/color.h"
#include "core/output_resolutions.h"
#include "platform/regular_file.h"

namespace lumora {

// The most pixels of text that one rendering for the output or a preview holds: a frame of
// the largest output size (2560 x 1440). A text whose whole image would hold more is rendered
// only where it shows, or at a reduced size; below it the text image rule's pixels are kept
// exactly.
inline constexpr long long kTextPixelBudget = [] {
    long long pixels = 0;
    for (const OutputResolution& r : output_resolutions) {
        pixels = std::max(pixels, 1LL * r.width * r.height);
    }
    return pixels;
}();

// A text's box in whole pixels, relative to the drawing origin: the left end of the ascender
// line, x to the right and y downward. It is the union of the pen's path along the baseline
// (from the origin to the pen after the last advance) and every glyph's ink box; the outline
// plays no part. An empty text measures (0, 0, 0, 0).
struct TextBox {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

// A text image: CV_8UC4, continuous, R,G,B,A, straight alpha; width = left + right,
// height = top + bottom of the measured box (0 x 0, with an empty Mat, for an empty text).
struct TextImage {
    cv::Mat rgba;
    int width = 0;
    int height = 0;
};

// A text's glyph coverage (0..255), one mask per drawing pass, over a region of its text image
// of width x height: rendered once per text, font, size, outline width and region, and
// coloured per frame, so a colour change (a gradient step) never renders a text again. fill and
// outline are CV_8UC1 masks of the region, whose top-left corner in the image is origin;
// outline is empty when no outline is drawn, fill is empty when the region holds nothing.
struct TextCoverage {
    cv::Mat fill;
    cv::Mat outline;
    cv::Point origin;
    int width = 0;
    int height = 0;

    // The text image of these passes in these colours: with a region of the whole image, the
    // same pixels as TextRenderer::draw; outside the region it is transparent.
    TextImage coloured(Rgb text_color, Rgb stroke_fill_color) const;
    // The same pixels over the region alone (CV_8UC4 of fill's size, its (0, 0) at origin in the
    // text image): what a caller that shows only that part needs, whatever the image's size.
    cv::Mat coloured_region(Rgb text_color, Rgb stroke_fill_color) const;

private:
    void lay_passes(cv::Mat& part, Rgb text_color, Rgb stroke_fill_color) const;
};

// A coverage prepared once for colouring and pasting many times, at a cost that follows the
// covered pixels that land in the frame, not the region or the text's length. Each row is kept as
// runs of pixels that the fill covers fully, of pixels that only the outline covers fully (both
// take their colour as it is), and of partly covered pixels (blended); uncovered pixels are
// dropped. Text is mostly uncovered or fully covered.
class PreparedCoverage {
public:
    PreparedCoverage() = default;
    explicit PreparedCoverage(const TextCoverage& coverage);

    // Lays the text image in these colours over the CV_8UC3 frame with its top-left corner at
    // (x, y), exactly as paste_over(frame, coverage.coloured(...).rgba, x, y) does. The
    // coverage's region must hold every pixel of the image that lands in the frame.
    void paste_coloured(cv::Mat& frame, int x, int y, Rgb text_color, Rgb stroke_fill_color) const;

private:
    enum class Kind : std::uint8_t { fill, outline, partial };
    // The kind of a covered pixel (fill or outline coverage above 0).
    static Kind kind_of(int fill, int outline);
    struct Run {
        int row = 0;  // in text image coordinates
        int x = 0;
        int length = 0;
        Kind kind = Kind::fill;
        std::size_t offset = 0;  // partial runs: index of their first (fill, outline) pair
    };
    std::vector<Run> runs_;
    std::vector<std::uint8_t> partial_;  // fill and outline coverage, pixel by pixel
};

// The largest font file Lumora reads, in bytes: above the largest real fonts (CJK collections of
// every weight come to some 120 MB). A font is held in memory while it is in use.
inline constexpr qint64 kLargestFontFileBytes = qint64{256} << 20;

// A font file refused before FreeType saw it: not a regular file, too large, or unreadable (see
// RegularFile). what() names the file and the reason in English.
class FontFileRefused : public std::runtime_error {
public:
    FontFileRefused(const QString& font_file, FileRefusal refusal);
    const FileRefusal& refusal() const { return refusal_; }

private:
    FileRefusal refusal_;
};

// Renders texts by the text image rule with FreeType: the drawing origin at the image's (0, 0),
// the outline pass first (the glyphs widened by stroke_width pixels with round caps and joins,
// in stroke_fill_color) and the fill pass over it (in text_color), each pass laying its colour
// over the image with the glyph coverage as opacity. A pixel that only the fill covers is
// exactly text_color with alpha equal to its coverage.
//
// Caches loaded faces and rendered glyphs; the caches never change a result. A glyph too large
// to keep (a few hundred pixels per em and more) is rendered only over the region asked for, so
// any font size costs what the region shows. Not thread-safe: each thread (the window, each
// worker) owns its own instance.
class TextRenderer {
public:
    TextRenderer();
    ~TextRenderer();
    TextRenderer(const TextRenderer&) = delete;
    TextRenderer& operator=(const TextRenderer&) = delete;

    // Throws std::runtime_error naming the file when the font cannot be loaded (FontFileRefused
    // when it is not a regular file that can be read), and when font_size is not above 0.
    TextBox measure(const QString& text, const QString& font_file, int font_size);

    // The text image of the measured box. stroke_width <= 0 draws no outline. Throws as
    // measure().
    TextImage draw(const QString& text, const QString& font_file, int font_size, Rgb text_color,
                   Rgb stroke_fill_color, int stroke_width);

    // The two passes' coverage of the whole text image, uncoloured. Throws as measure().
    TextCoverage coverage(const QString& text, const QString& font_file, int font_size,
                          int stroke_width);
    // The same over the part of the image inside region (image coordinates): only the glyphs
    // that reach it are rendered, so its cost follows the region rather than the text's length
    // or size.
    TextCoverage coverage(const QString& text, const QString& font_file, int font_size,
                          int stroke_width, const cv::Rect& region);

    // Renders ahead into the glyph cache what a coverage of this text would render and keep
    // (glyphs too large to keep are left for the region that shows them), so that a later
    // coverage finds it; stops once the cache is full. Throws as measure().
    void prepare_glyphs(const QString& text, const QString& font_file, int font_size,
                        int stroke_width);

    // The pixels of the largest glyph bitmap or coverage mask made so far: lets tests see that
    // rendering stays within the region asked for.
    long long largest_bitmap_pixels() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace lumora
