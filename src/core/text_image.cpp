#include "core/text_image.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H
#include FT_OUTLINE_H
#include FT_STROKER_H

#include <QList>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/font_face.h"

namespace lumora {

namespace {

// Pen positions and box edges are held within +-kMaxCoordinate pixels, so that sums of two of
// them (an image's width is left + right) stay within int. A text that long measures wrongly,
// but it is far beyond anything that can be shown.
constexpr FT_Pos kMaxCoordinate = FT_Pos{1} << 29;

// 26.6 fixed point to whole pixels, to the nearest, held within +-kMaxCoordinate.
int round_26_6(FT_Pos value) {
    return static_cast<int>(std::clamp<FT_Pos>((value + 32) >> 6, -kMaxCoordinate, kMaxCoordinate));
}

std::string describe(const QString& font_file) {
    return "\"" + font_file.toStdString() + "\"";
}

// One rendered glyph: its coverage bitmap placed relative to the pen on the baseline
// (left to the right of the pen, top above the baseline, as FreeType gives them).
struct Glyph {
    int left = 0;
    int top = 0;
    int width = 0;
    int rows = 0;
    FT_Pos advance = 0;  // 26.6, hinted
    std::vector<std::uint8_t> coverage;
};

void copy_bitmap(const FT_Bitmap& bitmap, Glyph& glyph) {
    glyph.width = static_cast<int>(bitmap.width);
    glyph.rows = static_cast<int>(bitmap.rows);
    glyph.coverage.assign(static_cast<std::size_t>(glyph.width) * glyph.rows, 0);
    if (glyph.width == 0 || glyph.rows == 0) {
        return;
    }
    if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY) {
        throw std::runtime_error("unexpected glyph bitmap format");
    }
    const int pitch = bitmap.pitch;
    for (int y = 0; y < glyph.rows; ++y) {
        const unsigned char* row =
            pitch >= 0 ? bitmap.buffer + static_cast<std::ptrdiff_t>(y) * pitch
                       : bitmap.buffer + static_cast<std::ptrdiff_t>(glyph.rows - 1 - y) * -pitch;
        std::copy(row, row + glyph.width,
                  glyph.coverage.begin() + static_cast<std::ptrdiff_t>(y) * glyph.width);
    }
}

// Where a glyph's ink lies relative to the pen on the baseline, and how far it moves the pen:
// all that a measure needs. FreeType presets these bitmap metrics when it loads an outline, and
// rendering keeps them, so measuring needs no rendering (a size search measures many sizes).
struct GlyphBox {
    int left = 0;
    int top = 0;
    int width = 0;
    int rows = 0;
    FT_Pos advance = 0;  // 26.6, hinted
};

// A glyph laid out on the text's line: pen_x is the pen's whole-pixel x at the glyph's origin.
struct Placed {
    FT_UInt index = 0;
    int pen_x = 0;
};

struct Layout {
    int ascender = 0;  // whole pixels from the ascender line down to the baseline
    int advance = 0;   // the pen's whole-pixel x after the last glyph
    std::vector<Placed> glyphs;
    TextBox box;
};

Rgb clamped(Rgb colour) {
    for (int& component : colour) {
        component = std::clamp(component, 0, 255);
    }
    return colour;
}

// Lays one pass's fully opaque colour over an RGBA pixel in straight alpha, with coverage c
// (1..255) as its opacity.
inline void lay_over(std::uint8_t* out, int c, const Rgb& colour) {
    const int dst_a = out[3];
    if (c == 255 || dst_a == 0) {
        out[0] = static_cast<std::uint8_t>(colour[0]);
        out[1] = static_cast<std::uint8_t>(colour[1]);
        out[2] = static_cast<std::uint8_t>(colour[2]);
        out[3] = static_cast<std::uint8_t>(c);
        return;
    }
    // Weights in units of 1/65025: the colour's c * 255, what shows through of the image
    // beneath dst_a * (255 - c). Their sum is the new alpha times 255.
    const int wc = c * 255;
    const int wd = dst_a * (255 - c);
    const int sum = wc + wd;
    for (int k = 0; k < 3; ++k) {
        out[k] = static_cast<std::uint8_t>((colour[k] * wc + out[k] * wd + sum / 2) / sum);
    }
    out[3] = static_cast<std::uint8_t>((sum + 127) / 255);
}

// Lays one pass's colour over an RGBA image, pixel by pixel with its coverage.
void lay_colour_over(cv::Mat& rgba, const cv::Mat& coverage, Rgb colour) {
    colour = clamped(colour);
    for (int y = 0; y < rgba.rows; ++y) {
        std::uint8_t* out = rgba.ptr<std::uint8_t>(y);
        const std::uint8_t* cov = coverage.ptr<std::uint8_t>(y);
        for (int x = 0; x < rgba.cols; ++x, out += 4) {
            if (cov[x] != 0) {
                lay_over(out, cov[x], colour);
            }
        }
    }
}

// round(value / 255) for value in [0, 255 * 255], as the overlay paste computes it.
inline unsigned div255(unsigned value) {
    value += 128;
    return (value + (value >> 8)) >> 8;
}

}  // namespace

struct TextRenderer::Impl {
    struct Face {
        FontFace face;
        int pixel_size = 0;
    };
    // Glyphs of one face at one pixel size, keyed by (glyph index, outline width).
    struct SizeCache {
        std::map<std::pair<FT_UInt, int>, Glyph> glyphs;
        std::map<FT_UInt, GlyphBox> boxes;
    };

    FT_Library library = nullptr;
    FT_Stroker stroker = nullptr;
    std::map<QString, Face> faces;
    std::map<std::pair<QString, int>, SizeCache> sizes;
    std::size_t cached_bytes = 0;
    long long largest_bitmap = 0;  // pixels of the largest glyph bitmap or mask made so far

    // Bounds the glyph cache: a size search over many sizes must not hold every size forever.
    static constexpr std::size_t kMaxCachedBytes = 32u << 20;
    // A glyph pass whose bitmap would hold more pixels than this is not rendered whole and kept:
    // it is rendered straight into each mask that asks for it, only where the mask lies. So a
    // huge size costs what the region shows, not the glyph's size.
    static constexpr long long kMaxCachedGlyphPixels = 512LL * 512;
    // The widest strip that one direct rendering covers: FreeType hands spans' columns out as
    // 16-bit numbers.
    static constexpr int kMaxStripWidth = 16384;

    Impl() {
        if (FT_Init_FreeType(&library) != 0) {
            throw std::runtime_error("cannot initialise FreeType");
        }
        if (FT_Stroker_New(library, &stroker) != 0) {
            FT_Done_FreeType(library);
            throw std::runtime_error("cannot create the FreeType stroker");
        }
    }

    ~Impl() {
        FT_Stroker_Done(stroker);
        faces.clear();
        FT_Done_FreeType(library);
    }

    FT_Face face_at(const QString& font_file, int font_size) {
        if (font_size <= 0) {
            throw std::runtime_error("cannot load the font file " + describe(font_file) +
                                     " at size " + std::to_string(font_size) +
                                     ": the size must be above 0");
        }
        auto it = faces.find(font_file);
        if (it == faces.end()) {
            FontFace::Opening opening = FontFace::open(library, font_file);
            if (opening.refusal) {
                throw FontFileRefused(font_file, *opening.refusal);
            }
            if (!opening.face) {
                throw std::runtime_error("cannot load the font file " + describe(font_file) +
                                         " (FreeType error " + std::to_string(opening.error) + ")");
            }
            if (!FT_IS_SCALABLE(opening.face->get())) {
                throw std::runtime_error("cannot load the font file " + describe(font_file) +
                                         ": not a scalable font");
            }
            it = faces.emplace(font_file, Face{std::move(*opening.face), 0}).first;
        }
        Face& entry = it->second;
        if (entry.pixel_size != font_size) {
            const FT_Error error =
                FT_Set_Pixel_Sizes(entry.face.get(), 0, static_cast<FT_UInt>(font_size));
            if (error != 0) {
                throw std::runtime_error("cannot load the font file " + describe(font_file) +
                                         " at size " + std::to_string(font_size) +
                                         " (FreeType error " + std::to_string(error) + ")");
            }
            entry.pixel_size = font_size;
        }
        return entry.face.get();
    }

    const Glyph& glyph(FT_Face face, SizeCache& cache, FT_UInt index, int stroke_width) {
        const auto key = std::make_pair(index, stroke_width);
        auto it = cache.glyphs.find(key);
        if (it != cache.glyphs.end()) {
            return it->second;
        }
        Glyph result = render(face, index, stroke_width);
        cached_bytes += result.coverage.size() + sizeof(Glyph) + 64;
        largest_bitmap = std::max(largest_bitmap, static_cast<long long>(result.coverage.size()));
        return cache.glyphs.emplace(key, std::move(result)).first->second;
    }

    // Whether a pass of this glyph, widened by stroke_width, is small enough to render whole and
    // keep; the ink box comes from the fill, the outline reaches stroke_width beyond it.
    static bool cacheable(const GlyphBox& box, int stroke_width) {
        const long long reach = 2LL * std::max(0, stroke_width) + 2;
        return (box.width + reach) * (box.rows + reach) <= kMaxCachedGlyphPixels;
    }

    const GlyphBox& box_of(FT_Face face, SizeCache& cache, FT_UInt index) {
        auto it = cache.boxes.find(index);
        if (it != cache.boxes.end()) {
            return it->second;
        }
        if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP) != 0) {
            throw std::runtime_error("cannot load glyph " + std::to_string(index));
        }
        const FT_GlyphSlot slot = face->glyph;
        GlyphBox box;
        box.advance = slot->advance.x;
        if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
            box.left = slot->bitmap_left;
            box.top = slot->bitmap_top;
            box.width = static_cast<int>(slot->bitmap.width);
            box.rows = static_cast<int>(slot->bitmap.rows);
        }
        cached_bytes += sizeof(GlyphBox) + 64;
        return cache.boxes.emplace(index, box).first->second;
    }

    // Renders the fill (stroke_width 0) or the outline of one glyph. Embedded bitmaps are
    // skipped so that the outline and the fill come from the same shape.
    Glyph render(FT_Face face, FT_UInt index, int stroke_width) {
        if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP) != 0) {
            throw std::runtime_error("cannot load glyph " + std::to_string(index));
        }
        Glyph result;
        result.advance = face->glyph->advance.x;
        if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) {
            return result;  // nothing to draw (no outline glyph)
        }
        if (stroke_width <= 0) {
            if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0) {
                throw std::runtime_error("cannot render glyph " + std::to_string(index));
            }
            result.left = face->glyph->bitmap_left;
            result.top = face->glyph->bitmap_top;
            copy_bitmap(face->glyph->bitmap, result);
            return result;
        }
        FT_Glyph shape = nullptr;
        if (FT_Get_Glyph(face->glyph, &shape) != 0) {
            throw std::runtime_error("cannot copy glyph " + std::to_string(index));
        }
        FT_Stroker_Set(stroker, static_cast<FT_Fixed>(stroke_width) * 64, FT_STROKER_LINECAP_ROUND,
                       FT_STROKER_LINEJOIN_ROUND, 0);
        FT_Error error = FT_Glyph_Stroke(&shape, stroker, 1);
        if (error == 0) {
            error = FT_Glyph_To_Bitmap(&shape, FT_RENDER_MODE_NORMAL, nullptr, 1);
        }
        if (error != 0) {
            FT_Done_Glyph(shape);
            throw std::runtime_error("cannot outline glyph " + std::to_string(index));
        }
        const auto* bitmap_glyph = reinterpret_cast<FT_BitmapGlyph>(shape);
        result.left = bitmap_glyph->left;
        result.top = bitmap_glyph->top;
        try {
            copy_bitmap(bitmap_glyph->bitmap, result);
        } catch (...) {
            FT_Done_Glyph(shape);
            throw;
        }
        FT_Done_Glyph(shape);
        return result;
    }

    SizeCache& size_cache(const QString& font_file, int font_size) {
        if (cached_bytes > kMaxCachedBytes) {
            sizes.clear();
            cached_bytes = 0;
        }
        return sizes[std::make_pair(font_file, font_size)];
    }

    // The text's layout; with place_glyphs false only its box (a measure of a long text keeps no
    // list of its glyphs).
    Layout layout(const QString& text, const QString& font_file, int font_size,
                  bool place_glyphs = true) {
        FT_Face face = face_at(font_file, font_size);
        SizeCache& cache = size_cache(font_file, font_size);
        Layout result;
        result.ascender = round_26_6(face->size->metrics.ascender);
        if (text.isEmpty()) {
            return result;
        }
        const bool kerning = FT_HAS_KERNING(face);
        FT_Pos pen = 0;
        FT_UInt previous = 0;
        int left = 0;
        int top = result.ascender;
        int right = 0;
        int bottom = result.ascender;
        for (const char32_t code : text.toUcs4()) {
            const FT_UInt index = FT_Get_Char_Index(face, code);
            if (kerning && previous != 0 && index != 0) {
                FT_Vector delta{0, 0};
                FT_Get_Kerning(face, previous, index, FT_KERNING_DEFAULT, &delta);
                pen += delta.x;
            }
            const GlyphBox& fill = box_of(face, cache, index);
            const int pen_x = round_26_6(pen);
            if (place_glyphs) {
                result.glyphs.push_back(Placed{index, pen_x});
            }
            if (fill.width > 0 && fill.rows > 0) {
                const int x0 = pen_x + fill.left;
                const int y0 = result.ascender - fill.top;
                left = std::min(left, x0);
                top = std::min(top, y0);
                right = std::max(right, x0 + fill.width);
                bottom = std::max(bottom, y0 + fill.rows);
            }
            pen += fill.advance;
            previous = index;
        }
        result.advance = round_26_6(pen);
        right = std::max(right, result.advance);
        left = std::min(left, result.advance);  // a negative advance moves the pen left
        result.box = TextBox{left, top, right, bottom};
        return result;
    }

    // The coverage of one pass over `region` of the image (in image coordinates, inside it):
    // overlapping glyphs keep the larger value. Glyphs whose ink cannot reach the region are
    // neither rendered nor laid, so a long text costs what its part in the region costs.
    cv::Mat coverage(FT_Face face, SizeCache& cache, const Layout& lay, int stroke_width,
                     const cv::Rect& region) {
        cv::Mat mask(region.height, region.width, CV_8UC1, cv::Scalar(0));
        largest_bitmap = std::max(largest_bitmap, static_cast<long long>(region.area()));
        // An outline reaches stroke_width beyond the fill's box; two more for rounding.
        const long long reach = std::max(0, stroke_width) + 2LL;
        for (const Placed& placed : lay.glyphs) {
            const GlyphBox& box = box_of(face, cache, placed.index);
            const long long left = 1LL * placed.pen_x + box.left - reach;
            const long long right = 1LL * placed.pen_x + box.left + box.width + reach;
            const long long top = 1LL * lay.ascender - box.top - reach;
            const long long bottom = 1LL * lay.ascender - box.top + box.rows + reach;
            if (right <= region.x || left >= region.x + region.width || bottom <= region.y ||
                top >= region.y + region.height) {
                continue;
            }
            if (!cacheable(box, stroke_width)) {
                const auto first = static_cast<int>(std::max<long long>(left, region.x));
                const auto end =
                    static_cast<int>(std::min<long long>(right, 1LL * region.x + region.width));
                render_into(face, placed, lay.ascender, stroke_width, region, first, end, mask);
                continue;
            }
            const Glyph& g = glyph(face, cache, placed.index, stroke_width);
            const int x0 = placed.pen_x + g.left - region.x;
            const int y0 = lay.ascender - g.top - region.y;
            const int xa = std::max(0, x0);
            const int xb = std::min(region.width, x0 + g.width);
            const int ya = std::max(0, y0);
            const int yb = std::min(region.height, y0 + g.rows);
            if (xa >= xb || ya >= yb) {
                continue;  // no ink, or none inside the region
            }
            for (int y = ya; y < yb; ++y) {
                std::uint8_t* out = mask.ptr<std::uint8_t>(y);
                // The glyph's row from its first visible column: never a pointer before it.
                const std::uint8_t* in =
                    g.coverage.data() + static_cast<std::ptrdiff_t>(y - y0) * g.width + (xa - x0);
                for (int x = xa; x < xb; ++x) {
                    out[x] = std::max(out[x], in[x - xa]);
                }
            }
        }
        return mask;
    }

    // Renders one pass of a placed glyph straight into `mask` (the image's `region`), over the
    // image's columns first .. end - 1 only, keeping the larger value where ink is there
    // already. FreeType renders only the rows and columns asked for, with the coverage that a
    // whole rendering gives there.
    void render_into(FT_Face face, const Placed& placed, int ascender, int stroke_width,
                     const cv::Rect& region, int first, int end, cv::Mat& mask) {
        if (FT_Load_Glyph(face, placed.index, FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP) != 0) {
            throw std::runtime_error("cannot load glyph " + std::to_string(placed.index));
        }
        if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) {
            return;  // nothing to draw (no outline glyph)
        }
        // The slot's own outline, or its outline pass, made here as FT_Glyph_Stroke makes it:
        // FreeType's glyph objects refuse advances beyond 32767 pixels, which such sizes reach.
        FT_Outline* outline = &face->glyph->outline;
        FT_Outline stroked{};
        FT_Error error = 0;
        if (stroke_width > 0) {
            FT_Stroker_Set(stroker, static_cast<FT_Fixed>(stroke_width) * 64,
                           FT_STROKER_LINECAP_ROUND, FT_STROKER_LINEJOIN_ROUND, 0);
            FT_UInt points = 0;
            FT_UInt contours = 0;
            error = FT_Stroker_ParseOutline(stroker, outline, 0);
            if (error == 0) {
                error = FT_Stroker_GetCounts(stroker, &points, &contours);
            }
            if (error == 0) {
                error = FT_Outline_New(library, points, static_cast<FT_Int>(contours), &stroked);
            }
            if (error != 0) {
                throw std::runtime_error("cannot outline glyph " + std::to_string(placed.index));
            }
            stroked.n_points = 0;
            stroked.n_contours = 0;
            FT_Stroker_Export(stroker, &stroked);
            outline = &stroked;
        }
        // Strip by strip, each strip's left edge at x = 0 and the region's bottom row at y = 0
        // (FreeType's y grows upward): the outline moves by whole pixels only, so the coverage
        // is the one that rendering the glyph whole gives.
        FT_Outline_Translate(outline, 0, (FT_Pos{region.y} + region.height - ascender) * 64);
        FT_Pos moved = 0;
        for (int x = first; error == 0 && x < end; x += kMaxStripWidth) {
            const int width = std::min(kMaxStripWidth, end - x);
            const FT_Pos to = (FT_Pos{placed.pen_x} - x) * 64;
            FT_Outline_Translate(outline, to - moved, 0);
            moved = to;
            cv::Mat strip = mask(cv::Rect(x - region.x, 0, width, region.height));
            FT_Raster_Params params{};
            params.source = outline;
            params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
            params.gray_spans = &lay_spans;
            params.user = &strip;
            params.clip_box = FT_BBox{0, 0, width, region.height};
            error = FT_Outline_Render(library, outline, &params);
        }
        if (outline == &stroked) {
            FT_Outline_Done(library, &stroked);
        }
        if (error != 0) {
            throw std::runtime_error("cannot render glyph " + std::to_string(placed.index) +
                                     " (FreeType error " + std::to_string(error) + ")");
        }
    }

    // FreeType's span callback: row y counted from the bottom of the CV_8UC1 strip in user.
    static void lay_spans(int y, int count, const FT_Span* spans, void* user) {
        auto& strip = *static_cast<cv::Mat*>(user);
        const int row = strip.rows - 1 - y;
        if (row < 0 || row >= strip.rows) {
            return;
        }
        std::uint8_t* out = strip.ptr<std::uint8_t>(row);
        for (int i = 0; i < count; ++i) {
            const int first = std::max(0, static_cast<int>(spans[i].x));
            const int end = std::min(strip.cols, spans[i].x + static_cast<int>(spans[i].len));
            for (int x = first; x < end; ++x) {
                out[x] = std::max(out[x], spans[i].coverage);
            }
        }
    }

    // Renders into the cache the passes of the text's glyphs that a coverage keeps there; stops
    // once the cache is full, as a long text's glyphs could fill it many times over.
    void prepare(const QString& text, const QString& font_file, int font_size, int stroke_width) {
        const Layout lay = layout(text, font_file, font_size);
        FT_Face face = face_at(font_file, font_size);
        SizeCache& cache = sizes[std::make_pair(font_file, font_size)];
        for (const Placed& placed : lay.glyphs) {
            if (cached_bytes > kMaxCachedBytes) {
                return;
            }
            if (!cacheable(box_of(face, cache, placed.index), stroke_width)) {
                continue;
            }
            if (stroke_width > 0) {
                glyph(face, cache, placed.index, stroke_width);
            }
            glyph(face, cache, placed.index, 0);
        }
    }
};

FontFileRefused::FontFileRefused(const QString& font_file, FileRefusal refusal)
    : std::runtime_error("cannot load the font file " + describe(font_file) + ": " +
                         refusal.reason(false).toStdString()),
      refusal_(refusal) {}

TextRenderer::TextRenderer() : impl_(std::make_unique<Impl>()) {}

TextRenderer::~TextRenderer() = default;

TextBox TextRenderer::measure(const QString& text, const QString& font_file, int font_size) {
    return impl_->layout(text, font_file, font_size, false).box;
}

void TextRenderer::prepare_glyphs(const QString& text, const QString& font_file, int font_size,
                                  int stroke_width) {
    impl_->prepare(text, font_file, font_size, stroke_width);
}

long long TextRenderer::largest_bitmap_pixels() const {
    return impl_->largest_bitmap;
}

TextImage TextRenderer::draw(const QString& text, const QString& font_file, int font_size,
                             Rgb text_color, Rgb stroke_fill_color, int stroke_width) {
    return coverage(text, font_file, font_size, stroke_width)
        .coloured(text_color, stroke_fill_color);
}

TextCoverage TextRenderer::coverage(const QString& text, const QString& font_file, int font_size,
                                    int stroke_width) {
    return coverage(
        text, font_file, font_size, stroke_width,
        cv::Rect(0, 0, std::numeric_limits<int>::max(), std::numeric_limits<int>::max()));
}

TextCoverage TextRenderer::coverage(const QString& text, const QString& font_file, int font_size,
                                    int stroke_width, const cv::Rect& region) {
    const Layout lay = impl_->layout(text, font_file, font_size);
    TextCoverage result;
    result.width = std::max(0, lay.box.left + lay.box.right);
    result.height = std::max(0, lay.box.top + lay.box.bottom);
    const cv::Rect part = region & cv::Rect(0, 0, result.width, result.height);
    if (part.empty()) {
        return result;
    }
    result.origin = part.tl();
    // The face was set to this size by layout(); the size cache survives until the next call.
    FT_Face face = impl_->face_at(font_file, font_size);
    Impl::SizeCache& cache = impl_->sizes[std::make_pair(font_file, font_size)];
    if (stroke_width > 0) {
        result.outline = impl_->coverage(face, cache, lay, stroke_width, part);
    }
    result.fill = impl_->coverage(face, cache, lay, 0, part);
    return result;
}

TextImage TextCoverage::coloured(Rgb text_color, Rgb stroke_fill_color) const {
    TextImage image;
    image.width = width;
    image.height = height;
    if (width == 0 || height == 0) {
        image.rgba = cv::Mat(height, width, CV_8UC4);
        return image;
    }
    image.rgba = cv::Mat(height, width, CV_8UC4, cv::Scalar(0, 0, 0, 0));
    if (!fill.empty()) {
        cv::Mat part = image.rgba(cv::Rect(origin.x, origin.y, fill.cols, fill.rows));
        lay_passes(part, text_color, stroke_fill_color);
    }
    return image;
}

cv::Mat TextCoverage::coloured_region(Rgb text_color, Rgb stroke_fill_color) const {
    cv::Mat part(fill.rows, fill.cols, CV_8UC4, cv::Scalar(0, 0, 0, 0));
    lay_passes(part, text_color, stroke_fill_color);
    return part;
}

void TextCoverage::lay_passes(cv::Mat& part, Rgb text_color, Rgb stroke_fill_color) const {
    if (fill.empty()) {
        return;
    }
    if (!outline.empty()) {
        lay_colour_over(part, outline, stroke_fill_color);
    }
    lay_colour_over(part, fill, text_color);
}

namespace {

// Lays the text image's pixel of fill coverage fc and outline coverage oc, exactly as
// coloured() makes it, over the frame's pixel at target.
inline void blend_covered(std::uint8_t* target, int fc, int oc, const Rgb& fill_colour,
                          const Rgb& outline_colour) {
    std::uint8_t pixel[4] = {0, 0, 0, 0};
    if (oc != 0) {
        lay_over(pixel, oc, outline_colour);
    }
    if (fc != 0) {
        lay_over(pixel, fc, fill_colour);
    }
    const unsigned a = pixel[3];
    const unsigned keep = 255u - a;
    for (int k = 0; k < 3; ++k) {
        target[k] = static_cast<std::uint8_t>(div255(target[k] * keep + pixel[k] * a));
    }
}

// Whether eight coverage values of the fill (and of the outline, when there is one) are all 0.
bool uncovered8(const std::uint8_t* fill, const std::uint8_t* outline) {
    std::uint64_t covered = 0;
    std::memcpy(&covered, fill, sizeof covered);
    if (outline != nullptr) {
        std::uint64_t outlined = 0;
        std::memcpy(&outlined, outline, sizeof outlined);
        covered |= outlined;
    }
    return covered == 0;
}

}  // namespace

PreparedCoverage::Kind PreparedCoverage::kind_of(int fill, int outline) {
    if (fill == 255) {
        return Kind::fill;
    }
    return fill == 0 && outline == 255 ? Kind::outline : Kind::partial;
}

PreparedCoverage::PreparedCoverage(const TextCoverage& coverage) {
    if (coverage.fill.empty()) {
        return;
    }
    const bool has_outline = !coverage.outline.empty();
    for (int r = 0; r < coverage.fill.rows; ++r) {
        const std::uint8_t* f = coverage.fill.ptr<std::uint8_t>(r);
        const std::uint8_t* o = has_outline ? coverage.outline.ptr<std::uint8_t>(r) : nullptr;
        const int row = coverage.origin.y + r;
        for (int c = 0; c < coverage.fill.cols;) {
            // Most of a text's region is uncovered: stepped over eight pixels at a time.
            if (c + 8 <= coverage.fill.cols && uncovered8(f + c, o != nullptr ? o + c : nullptr)) {
                c += 8;
                continue;
            }
            const int fc = f[c];
            const int oc = o != nullptr ? o[c] : 0;
            if ((fc | oc) == 0) {
                ++c;
                continue;
            }
            const Kind kind = kind_of(fc, oc);
            Run run{row, coverage.origin.x + c, 0, kind, partial_.size()};
            for (; c < coverage.fill.cols; ++c) {
                const int next_fc = f[c];
                const int next_oc = o != nullptr ? o[c] : 0;
                const bool same = (next_fc | next_oc) != 0 && kind_of(next_fc, next_oc) == kind;
                if (!same) {
                    break;
                }
                if (kind == Kind::partial) {
                    partial_.push_back(static_cast<std::uint8_t>(next_fc));
                    partial_.push_back(static_cast<std::uint8_t>(next_oc));
                }
                ++run.length;
            }
            runs_.push_back(run);
        }
    }
}

void PreparedCoverage::paste_coloured(cv::Mat& frame, int x, int y, Rgb text_color,
                                      Rgb stroke_fill_color) const {
    if (frame.type() != CV_8UC3) {
        throw std::invalid_argument("paste: the frame must be 8-bit RGB");
    }
    const Rgb fill_colour = clamped(text_color);
    const Rgb outline_colour = clamped(stroke_fill_color);
    for (const Run& run : runs_) {
        const long long frame_row = 1LL * run.row + y;
        if (frame_row < 0 || frame_row >= frame.rows) {
            continue;
        }
        // The run's columns that land in the frame.
        const long long first = std::max<long long>(run.x, -1LL * x);
        const long long end = std::min<long long>(1LL * run.x + run.length, 1LL * frame.cols - x);
        if (first >= end) {
            continue;
        }
        std::uint8_t* target =
            frame.ptr<std::uint8_t>(static_cast<int>(frame_row)) + 3 * (first + x);
        if (run.kind == Kind::partial) {
            const std::uint8_t* pair = partial_.data() + run.offset + 2 * (first - run.x);
            for (long long column = first; column < end; ++column, target += 3, pair += 2) {
                blend_covered(target, pair[0], pair[1], fill_colour, outline_colour);
            }
            continue;
        }
        const Rgb& colour = run.kind == Kind::fill ? fill_colour : outline_colour;
        const std::uint8_t r = static_cast<std::uint8_t>(colour[0]);
        const std::uint8_t g = static_cast<std::uint8_t>(colour[1]);
        const std::uint8_t b = static_cast<std::uint8_t>(colour[2]);
        for (long long column = first; column < end; ++column, target += 3) {
            target[0] = r;
            target[1] = g;
            target[2] = b;
        }
    }
}

}  // namespace lumora
