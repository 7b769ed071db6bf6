#include "core/resample.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Our own resampler rather than cv::resize: OpenCV's bicubic does not widen the kernel when
// shrinking, and its area filter is not bicubic.
//
// The image flows through row by row: each source row is converted to float (premultiplied
// for RGBA) once, kept in a ring of as many rows as a vertical window holds, and every output
// row is mixed from that ring and converted back at once. So the memory beside the source and
// the result is a window of float rows (a dozen or so for the usual 2-4x reductions), not a
// float copy of the whole image. Pixels of 3 and 4 channels are held as 4 floats, so the
// horizontal pass moves one 4-lane vector per tap; the vertical pass runs straight along rows.
// Both vectorise with the baseline instruction set. The weights are those of the plain
// per-pixel form and each sum adds its taps in window order, so results match it to rounding.

namespace lumora {

namespace {

// Four floats that GCC and Clang keep in one SIMD register, on any target: a 4-lane pixel's
// multiply-add is one instruction, where the auto-vectoriser would shuffle lanes across taps.
using Lanes4 = float __attribute__((vector_size(16)));

constexpr double kA = -0.5;

double cubic(double x) {
    x = std::abs(x);
    if (x < 1.0) {
        return ((kA + 2.0) * x - (kA + 3.0)) * x * x + 1.0;
    }
    if (x < 2.0) {
        return (((x - 5.0) * x + 8.0) * x - 4.0) * kA;
    }
    return 0.0;
}

// The taps of one axis for output positions out_first .. out_end - 1, laid flat so that the
// inner loops run over one fixed count: output position out_first + i reads source positions
// first[i] .. first[i] + count - 1 (counted from the first source position that any of them
// reads) with the weights weights[i * count] onwards. A shorter window (cut at an edge, or
// one tap fewer by rounding) is moved inside the source positions read and padded with zero
// weights, which add exactly nothing; so no loop reads past them, and the sums equal those over
// the window alone, whichever outputs are asked for.
struct AxisTaps {
    bool identity = false;  // the size does not change along this axis: the pass is skipped
    int count = 1;
    std::vector<int> first;
    std::vector<float> weights;
    // The weights repeated across four lanes, for the horizontal pass over 4-lane pixels:
    // saves a broadcast per tap in its innermost loop.
    std::vector<Lanes4> splat_weights;
};

// One axis of a resize from in_size to out_size positions: where each output's window lies.
class AxisWindows {
public:
    AxisWindows(int in_size, int out_size)
        : in_size_(in_size),
          scale_(static_cast<double>(in_size) / out_size),
          filter_scale_(std::max(scale_, 1.0)),
          support_(2.0 * filter_scale_) {}

    double filter_scale() const { return filter_scale_; }
    double center(long long i) const { return (static_cast<double>(i) + 0.5) * scale_; }
    int lo(long long i) const {
        return std::max(static_cast<int>(std::floor(center(i) - support_ + 0.5)), 0);
    }
    int hi(long long i) const {
        return std::min(static_cast<int>(std::floor(center(i) + support_ + 0.5)), in_size_);
    }

private:
    int in_size_;
    double scale_;
    double filter_scale_;
    double support_;
};

// The longest window of any output of the axis: what decides the order of the passes, which
// must not depend on the outputs asked for.
int longest_window(int in_size, int out_size) {
    if (in_size == out_size) {
        return 1;
    }
    const AxisWindows windows(in_size, out_size);
    int count = 1;
    for (int i = 0; i < out_size; ++i) {
        count = std::max(count, windows.hi(i) - windows.lo(i));
    }
    return count;
}

AxisTaps axis_taps(int in_size, int out_size, int out_first, int out_end, bool splat) {
    AxisTaps taps;
    if (in_size == out_size) {
        taps.identity = true;
        return taps;
    }
    const AxisWindows windows(in_size, out_size);
    const auto out = static_cast<std::size_t>(out_end - out_first);
    std::vector<int> lo(out);
    std::vector<int> hi(out);
    taps.count = 1;
    for (std::size_t i = 0; i < out; ++i) {
        lo[i] = windows.lo(out_first + static_cast<long long>(i));
        hi[i] = windows.hi(out_first + static_cast<long long>(i));
        taps.count = std::max(taps.count, hi[i] - lo[i]);
    }
    // Windows only move forward: the first output's starts first, the last one's ends last.
    const int source = lo.front();
    const int source_end = hi.back();
    const auto count = static_cast<std::size_t>(taps.count);
    taps.first.resize(out);
    taps.weights.assign(out * count, 0.0f);
    std::vector<double> w;
    for (std::size_t i = 0; i < out; ++i) {
        const double center = windows.center(out_first + static_cast<long long>(i));
        w.clear();
        double total = 0.0;
        for (int x = lo[i]; x < hi[i]; ++x) {
            const double value = cubic((x - center + 0.5) / windows.filter_scale());
            w.push_back(value);
            total += value;
        }
        // count <= source_end - source, as no window is longer than the positions read.
        const int first = std::min(lo[i], source_end - taps.count);
        taps.first[i] = first - source;
        float* const dst =
            taps.weights.data() + i * count + static_cast<std::size_t>(lo[i] - first);
        for (std::size_t k = 0; k < w.size(); ++k) {
            dst[k] = static_cast<float>(total != 0.0 ? w[k] / total : 0.0);
        }
    }
    if (splat) {
        taps.splat_weights.reserve(taps.weights.size());
        for (const float weight : taps.weights) {
            taps.splat_weights.push_back(Lanes4{} + weight);
        }
    }
    return taps;
}

// Floats per pixel in the working rows: one for grey, four for RGB (padded) and RGBA.
template <int C>
constexpr int kLanes = C == 1 ? 1 : 4;

Lanes4 load4(const float* p) {
    Lanes4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void store4(float* p, Lanes4 v) {
    std::memcpy(p, &v, sizeof v);
}

// Sixteen working values to bytes: each clamped to 0..255 and rounded half away from zero,
// like lround on the clamped value. With `rgb`, four 4-lane pixels become twelve bytes, their
// fourth lanes dropped. The SSE2 form exists because the scalar one costs some thirty
// instructions a pixel where this costs a few; both give the same bytes.
template <bool rgb>
void to_bytes(const Lanes4 (&group)[4], std::uint8_t* out) {
#if defined(__SSE2__)
    const __m128 zero = _mm_setzero_ps();
    const __m128 top = _mm_set1_ps(255.0f);
    const __m128 half = _mm_set1_ps(0.5f);
    __m128i q[4];
    for (int i = 0; i < 4; ++i) {
        const __m128 clamped = _mm_min_ps(_mm_max_ps(static_cast<__m128>(group[i]), zero), top);
        q[i] = _mm_cvttps_epi32(_mm_add_ps(clamped, half));
    }
    __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(q[0], q[1]), _mm_packs_epi32(q[2], q[3]));
    if constexpr (!rgb) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
    } else {
        // Pixel i's three bytes move down by i bytes, next to those of pixel i - 1.
        const __m128i first3 = _mm_set_epi32(0, 0, 0, 0x00ffffff);
        bytes = _mm_or_si128(
            _mm_or_si128(_mm_and_si128(bytes, first3),
                         _mm_and_si128(_mm_srli_si128(bytes, 1), _mm_slli_si128(first3, 3))),
            _mm_or_si128(_mm_and_si128(_mm_srli_si128(bytes, 2), _mm_slli_si128(first3, 6)),
                         _mm_and_si128(_mm_srli_si128(bytes, 3), _mm_slli_si128(first3, 9))));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), bytes);
        const auto last4 = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(bytes, 8)));
        std::memcpy(out + 8, &last4, 4);
    }
#else
    for (int i = 0; i < 4; ++i) {
        for (int c = 0; c < (rgb ? 3 : 4); ++c) {
            out[(rgb ? 3 : 4) * i + c] =
                static_cast<std::uint8_t>(std::min(std::max(group[i][c], 0.0f), 255.0f) + 0.5f);
        }
    }
#endif
}

// alpha / 255 for every alpha: a lookup instead of a division per pixel, with the same values.
constexpr std::array<float, 256> kAlphaScale = [] {
    std::array<float, 256> scale{};
    for (std::size_t a = 0; a < scale.size(); ++a) {
        scale[a] = static_cast<float>(a) / 255.0f;
    }
    return scale;
}();

// One source row of `width` pixels into working floats; RGBA colour is premultiplied by
// alpha / 255 so that transparent colour carries no weight. An RGB row is first spread to four
// bytes a pixel in `spread` (4 * width bytes); its fourth lane holds whatever byte followed and
// is never stored. Written as plain loops over bytes, which the compiler vectorises.
template <int C>
void load_row(const std::uint8_t* src, float* dst, int width, std::uint8_t* spread) {
    if constexpr (C == 3) {
        for (int x = 0; x + 1 < width; ++x) {
            std::memcpy(spread + 4 * x, src + 3 * x, 4);
        }
        std::memcpy(spread + 4 * (width - 1), src + 3 * (width - 1), 3);  // none past the row
        src = spread;
    }
    const int values = width * kLanes<C>;
    for (int v = 0; v < values; ++v) {
        dst[v] = src[v];
    }
    if constexpr (C == 4) {
        for (int x = 0; x < width; ++x, dst += 4) {
            const float alpha = kAlphaScale[src[4 * x + 3]];
            store4(dst, load4(dst) * Lanes4{alpha, alpha, alpha, 1.0f});
        }
    }
}

// A working RGBA pixel back to straight alpha: colour divided by the resampled alpha, and
// (0, 0, 0, 0) where that alpha rounds to 0.
Lanes4 unpremultiplied(Lanes4 v) {
    const float alpha = v[3];
    if (alpha + 0.5f < 1.0f) {  // exactly where to_bytes gives 0
        return Lanes4{};
    }
    Lanes4 colour = v * 255.0f / alpha;
    colour[3] = alpha;
    return colour;
}

// One working row of `width` pixels back to bytes, sixteen values at a time.
template <int C>
void store_row(const float* src, std::uint8_t* dst, int width) {
    constexpr int kL = kLanes<C>;
    constexpr int kPixels = 16 / kL;  // per group
    for (int x = 0; x < width; x += kPixels) {
        const int n = std::min(kPixels, width - x);
        Lanes4 group[4] = {};
        if (n == kPixels) {
            for (int i = 0; i < 4; ++i) {
                group[i] = load4(src + kL * x + 4 * i);
            }
        } else {
            std::memcpy(group, src + kL * x, sizeof(float) * static_cast<std::size_t>(kL * n));
        }
        if constexpr (C == 4) {
            for (int i = 0; i < 4; ++i) {
                group[i] = unpremultiplied(group[i]);
            }
        }
        std::uint8_t* const at = dst + C * x;
        if (n == kPixels) {
            to_bytes<C == 3>(group, at);
        } else {
            std::uint8_t bytes[16];
            to_bytes<C == 3>(group, bytes);
            std::memcpy(at, bytes, static_cast<std::size_t>(C * n));
        }
    }
}

// Resamples one working row along x into taps.first.size() pixels.
template <int C>
void horizontal(const float* src, float* dst, const AxisTaps& taps) {
    const int count = taps.count;
    const std::size_t out = taps.first.size();
    std::size_t i = 0;
    if constexpr (kLanes<C> == 4) {
        const auto pixel = [&](std::size_t at) { return src + std::ptrdiff_t{4} * taps.first[at]; };
        const Lanes4* w = taps.splat_weights.data();
        // Two output pixels per sweep over the taps: their sums are independent chains of
        // additions, so one's latency hides behind the other's.
        for (; i + 2 <= out; i += 2, w += 2 * count, dst += 8) {
            const float* p0 = pixel(i);
            const float* p1 = pixel(i + 1);
            Lanes4 s0 = {};
            Lanes4 s1 = {};
            for (int k = 0; k < count; ++k) {
                s0 += load4(p0 + 4 * k) * w[k];
                s1 += load4(p1 + 4 * k) * w[count + k];
            }
            store4(dst, s0);
            store4(dst + 4, s1);
        }
        for (; i < out; ++i, w += count, dst += 4) {
            const float* p = pixel(i);
            Lanes4 sum = {};
            for (int k = 0; k < count; ++k) {
                sum += load4(p + 4 * k) * w[k];
            }
            store4(dst, sum);
        }
    } else {
        const float* w = taps.weights.data();
        for (; i < out; ++i, w += count, ++dst) {
            const float* p = src + taps.first[i];
            float sum = 0.0f;
            for (int k = 0; k < count; ++k) {
                sum += w[k] * p[k];
            }
            *dst = sum;
        }
    }
}

// dst[v] = sum over k of weights[k] * rows[k][v] for v < values, adding the taps in order.
void vertical(const float* const* rows, const float* weights, int count, float* dst, int values) {
    int v = 0;
    // Sixteen values per sweep over the taps, so that each tap's row pointer and weight are
    // loaded once for four multiply-adds.
    for (; v + 16 <= values; v += 16) {
        Lanes4 s0 = {};
        Lanes4 s1 = {};
        Lanes4 s2 = {};
        Lanes4 s3 = {};
        for (int k = 0; k < count; ++k) {
            const float* row = rows[k] + v;
            const float w = weights[k];
            s0 += load4(row) * w;
            s1 += load4(row + 4) * w;
            s2 += load4(row + 8) * w;
            s3 += load4(row + 12) * w;
        }
        store4(dst + v, s0);
        store4(dst + v + 4, s1);
        store4(dst + v + 8, s2);
        store4(dst + v + 12, s3);
    }
    for (; v < values; ++v) {
        float sum = 0.0f;
        for (int k = 0; k < count; ++k) {
            sum += weights[k] * rows[k][v];
        }
        dst[v] = sum;
    }
}

// Working rows of one length, `slots` of them, a source row y living in slot y % slots. The
// vertical windows only move forward and hold at most `slots` rows, so a window's rows never
// share a slot.
class RowRing {
public:
    RowRing(int slots, int values)
        : slots_(slots),
          values_(static_cast<std::size_t>(values)),
          data_(static_cast<std::size_t>(slots) * values_) {}
    float* row(int y) { return data_.data() + static_cast<std::size_t>(y % slots_) * values_; }

private:
    int slots_;
    std::size_t values_;
    std::vector<float> data_;
};

// Multiply-adds of each order of the passes over the whole image (in to out, with the longest
// windows count_x and count_y): the pass that shrinks most goes first, so the other one runs
// over fewer rows or columns. A part is resampled in the whole image's order, so that its sums
// round as the whole image's do.
bool horizontal_first(cv::Size in, cv::Size out) {
    const auto cost = [](bool identity, double lines, double length, int count) {
        return identity ? 0.0 : lines * length * count;
    };
    const bool same_x = in.width == out.width;
    const bool same_y = in.height == out.height;
    const int count_x = longest_window(in.width, out.width);
    const int count_y = longest_window(in.height, out.height);
    const double x_first =
        cost(same_x, in.height, out.width, count_x) + cost(same_y, out.height, out.width, count_y);
    const double y_first =
        cost(same_y, out.height, in.width, count_y) + cost(same_x, out.height, out.width, count_x);
    return x_first <= y_first;
}

// Resamples `part` (the source pixels that the outputs read) into `out` (the outputs) with
// these taps, in this order of passes.
template <int C>
void resample(const cv::Mat& part, cv::Mat& out, const AxisTaps& tx, const AxisTaps& ty,
              bool x_first) {
    constexpr int kL = kLanes<C>;
    // The ring holds rows as the vertical pass reads them: already resampled along x when
    // that pass goes first, else as loaded.
    const int ring_width = x_first ? out.cols : part.cols;
    const int window = ty.identity ? 1 : ty.count;
    RowRing ring(window, ring_width * kL);
    std::vector<float> loaded(x_first && !tx.identity ? part.cols * kL : 0);
    std::vector<float> mixed(ty.identity ? 0 : ring_width * kL);
    std::vector<float> resampled(!x_first && !tx.identity ? out.cols * kL : 0);
    std::vector<std::uint8_t> spread(C == 3 ? part.cols * 4 : 0);
    std::vector<const float*> rows(static_cast<std::size_t>(window));

    const auto produce = [&](int y, float* dst) {
        const std::uint8_t* src = part.ptr<std::uint8_t>(y);
        if (loaded.empty()) {
            load_row<C>(src, dst, part.cols, spread.data());
        } else {
            load_row<C>(src, loaded.data(), part.cols, spread.data());
            horizontal<C>(loaded.data(), dst, tx);
        }
    };

    int next = 0;  // the first source row not yet produced
    for (int j = 0; j < out.rows; ++j) {
        const int first = ty.identity ? j : ty.first[static_cast<std::size_t>(j)];
        for (int y = std::max(next, first); y < first + window; ++y) {
            produce(y, ring.row(y));
        }
        next = std::max(next, first + window);

        const float* row = ring.row(first);
        if (!ty.identity) {
            for (int k = 0; k < window; ++k) {
                rows[static_cast<std::size_t>(k)] = ring.row(first + k);
            }
            vertical(rows.data(), ty.weights.data() + static_cast<std::size_t>(j) * window, window,
                     mixed.data(), ring_width * kL);
            row = mixed.data();
        }
        if (!resampled.empty()) {
            horizontal<C>(row, resampled.data(), tx);
            row = resampled.data();
        }
        store_row<C>(row, out.ptr<std::uint8_t>(j), out.cols);
    }
}

void check_image(const cv::Mat& image) {
    const int channels = image.channels();
    if (image.empty() || image.depth() != CV_8U ||
        (channels != 1 && channels != 3 && channels != 4)) {
        throw std::invalid_argument("resize_bicubic: an 8-bit image of 1, 3 or 4 channels");
    }
}

void check_size(int width, int height) {
    if (width < 1 || height < 1) {
        throw std::invalid_argument("resize_bicubic: the target size must be at least 1 x 1");
    }
}

}  // namespace

cv::Mat resize_bicubic(const cv::Mat& image, int width, int height) {
    check_size(width, height);
    check_image(image);
    if (image.cols == width && image.rows == height) {
        return image.clone();
    }
    return resize_bicubic_region(image, image.size(), width, height, cv::Rect(0, 0, width, height));
}

cv::Rect resize_bicubic_reach(cv::Size source, int width, int height, const cv::Rect& region) {
    check_size(width, height);
    const cv::Rect inside = region & cv::Rect(0, 0, width, height);
    if (inside.empty()) {
        return {};
    }
    const auto reach = [](int in_size, int out_size, int first, int end) {
        if (in_size == out_size) {
            return std::pair(first, end);
        }
        const AxisWindows windows(in_size, out_size);
        return std::pair(windows.lo(first), windows.hi(end - 1LL));
    };
    const auto [x0, x1] = reach(source.width, width, inside.x, inside.x + inside.width);
    const auto [y0, y1] = reach(source.height, height, inside.y, inside.y + inside.height);
    return {x0, y0, x1 - x0, y1 - y0};
}

cv::Mat resize_bicubic_region(const cv::Mat& part, cv::Size source, int width, int height,
                              const cv::Rect& region) {
    check_size(width, height);
    check_image(part);
    const cv::Rect inside = region & cv::Rect(0, 0, width, height);
    if (inside.empty() ||
        resize_bicubic_reach(source, width, height, inside).size() != part.size()) {
        throw std::invalid_argument(
            "resize_bicubic: the part must hold the source pixels that the region reads");
    }
    const int channels = part.channels();
    const AxisTaps tx =
        axis_taps(source.width, width, inside.x, inside.x + inside.width, channels != 1);
    const AxisTaps ty = axis_taps(source.height, height, inside.y, inside.y + inside.height, false);
    const bool x_first = horizontal_first(source, cv::Size(width, height));
    cv::Mat out(inside.height, inside.width, part.type());
    switch (channels) {
        case 1:
            resample<1>(part, out, tx, ty, x_first);
            break;
        case 3:
            resample<3>(part, out, tx, ty, x_first);
            break;
        default:
            resample<4>(part, out, tx, ty, x_first);
            break;
    }
    return out;
}

}  // namespace lumora
