/*
 * Lays 8-bit RGB or RGBA overlays onto an 8-bit RGB frame in three ways. paste_over blends the
 * overlay directly. paste_scaled samples it through nearest_indices. PreparedOverlay splits it
 * into runs once so that paste can reuse them. All three clip with visible_part and mix with
 * blend_over, which is why they produce the same pixels. check_frame rejects any frame that is not
 * CV_8UC3 before anything else is done.
 */
#include "core/overlay.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "core/nearest_scale.h"

namespace lumora {

namespace {

// round(value / 255) for value in [0, 255 * 255], without a division.
inline unsigned div255(unsigned value) {
    // Adding 128 rounds the result. For example, 65025 becomes 65153, and (65153 + 254) >> 8 gives
    // 255. Also, 128 gives (256 + 1) >> 8 = 1.
    value += 128;
    return (value + (value >> 8)) >> 8;
}

// Lays the straight-alpha R,G,B,A pixel o over the R,G,B frame pixel f: each channel becomes
// round((f x (255 - alpha) + o x alpha) / 255).
inline void blend_over(std::uint8_t* f, const std::uint8_t* o) {
    // Alpha 0 leaves the frame pixel unchanged, and alpha 255 replaces it with the overlay's
    // colour.
    const unsigned a = o[3];
    const unsigned keep = 255u - a;
    f[0] = static_cast<std::uint8_t>(div255(f[0] * keep + o[0] * a));
    f[1] = static_cast<std::uint8_t>(div255(f[1] * keep + o[1] * a));
    f[2] = static_cast<std::uint8_t>(div255(f[2] * keep + o[2] * a));
}

void check_frame(const cv::Mat& frame) {
    if (frame.type() != CV_8UC3) {
        throw std::invalid_argument("paste: the frame must be 8-bit RGB");
    }
}

}  // namespace

cv::Rect visible_part(const cv::Mat& frame, int width, int height, int x, int y) {
    // Long long arithmetic keeps -x and frame.cols - x from overflowing at the int limits. x = -10
    // gives x0 = 10, the first column that is inside the frame.
    const long long x0 = std::max(0LL, -1LL * x);
    const long long y0 = std::max(0LL, -1LL * y);
    // This is one past the last visible column. With a frame 1280 wide, width 200 and x = 1200, x1
    // is 80 and the result is columns 0 to 79.
    const long long x1 = std::min<long long>(width, 1LL * frame.cols - x);
    const long long y1 = std::min<long long>(height, 1LL * frame.rows - y);
    if (x0 >= x1 || y0 >= y1) {
        return cv::Rect();
    }
    return cv::Rect(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
                    static_cast<int>(y1 - y0));
}

int integer_part(double value) {
    // The value is clamped before the cast because converting a double outside int's range to int
    // is undefined.
    constexpr double kBound = 1.0e9;
    if (std::isnan(value)) {
        return 0;
    }
    return static_cast<int>(std::clamp(value, -kBound, kBound));
}

QPoint overlay_position(int cam_width, int cam_height, QPointF fraction) {
    return QPoint(integer_part(cam_width * fraction.x()), integer_part(cam_height * fraction.y()));
}

void paste_over(cv::Mat& frame, const cv::Mat& overlay, int x, int y) {
    check_frame(frame);
    if (overlay.empty()) {
        return;
    }
    if (overlay.type() != CV_8UC4 && overlay.type() != CV_8UC3) {
        throw std::invalid_argument("paste_over: the overlay must be 8-bit RGB or RGBA");
    }
    const cv::Rect part = visible_part(frame, overlay.cols, overlay.rows, x, y);
    if (part.empty()) {
        return;
    }
    // The same rectangle as part, moved into frame coordinates.
    const cv::Rect target(part.x + x, part.y + y, part.width, part.height);
    if (overlay.type() == CV_8UC3) {
        // A 3-channel overlay has no alpha, so its pixels are copied straight.
        overlay(part).copyTo(frame(target));
        return;
    }
    for (int row = 0; row < part.height; ++row) {
        // Overlay pixels take 4 bytes and frame pixels take 3, so the two pointers advance at
        // different strides.
        const std::uint8_t* o = overlay.ptr<std::uint8_t>(part.y + row) + 4 * part.x;
        std::uint8_t* f = frame.ptr<std::uint8_t>(target.y + row) + 3 * target.x;
        for (int i = 0; i < part.width; ++i, o += 4, f += 3) {
            blend_over(f, o);
        }
    }
}

void paste_scaled(cv::Mat& frame, const cv::Mat& overlay, int width, int height, int x, int y) {
    check_frame(frame);
    // An empty overlay or a zero size returns before the type is checked, so these cases never
    // throw.
    if (overlay.empty() || width <= 0 || height <= 0) {
        return;
    }
    if (overlay.type() != CV_8UC4 && overlay.type() != CV_8UC3) {
        throw std::invalid_argument("paste_scaled: the overlay must be 8-bit RGB or RGBA");
    }
    const cv::Rect part = visible_part(frame, width, height, x, y);
    if (part.empty()) {
        return;
    }
    // Indices are built only for the visible target range, which makes the cost follow the part
    // rather than width x height.
    const std::vector<int> columns = nearest_indices(overlay.cols, width, part.x, part.width);
    const std::vector<int> rows = nearest_indices(overlay.rows, height, part.y, part.height);
    for (int r = 0; r < part.height; ++r) {
        const std::uint8_t* source = overlay.ptr<std::uint8_t>(rows[static_cast<std::size_t>(r)]);
        // part is in the coordinates of the scaled overlay, so adding y and x gives the frame's
        // row and column.
        std::uint8_t* f = frame.ptr<std::uint8_t>(part.y + y + r) + 3 * (part.x + x);
        if (overlay.type() == CV_8UC3) {
            for (const int column : columns) {
                std::memcpy(f, source + 3 * column, 3);
                f += 3;
            }
            continue;
        }
        for (const int column : columns) {
            const std::uint8_t* o = source + 4 * column;
            // The blend gives exactly the overlay at 255 and the frame at 0.
            if (o[3] == 255) {
                std::memcpy(f, o, 3);
            } else if (o[3] != 0) {
                blend_over(f, o);
            }
            f += 3;
        }
    }
}

PreparedOverlay::PreparedOverlay(const cv::Mat& overlay)
    : width_(overlay.cols), height_(overlay.rows) {
    if (overlay.empty()) {
        width_ = height_ = 0;
        return;
    }
    if (overlay.type() != CV_8UC4 && overlay.type() != CV_8UC3) {
        throw std::invalid_argument("PreparedOverlay: the overlay must be 8-bit RGB or RGBA");
    }
    // A 3-channel overlay has no alpha byte, so alpha_at reports 255 for each of its pixels.
    const int step = overlay.channels();
    const auto alpha_at = [&](const std::uint8_t* row, int x) -> int {
        return step == 4 ? row[4 * x + 3] : 255;
    };
    // One extra entry is reserved for the end marker pushed after the last row.
    row_runs_.reserve(static_cast<std::size_t>(height_) + 1);
    for (int y = 0; y < height_; ++y) {
        // The row's first run index is recorded before its runs are added, so rows without runs
        // get equal bounds.
        row_runs_.push_back(runs_.size());
        const std::uint8_t* o = overlay.ptr<std::uint8_t>(y);
        int x = 0;
        while (x < width_) {
            const int a = alpha_at(o, x);
            if (a == 0) {
                ++x;
                continue;
            }
            Run run;
            run.x = x;
            run.opaque = a == 255;
            // The run grows while alpha stays nonzero and stays on the same side of 255. For
            // example, alphas 0, 255, 255, 128, 0 give an opaque run at x 1 of length 2, then a
            // blended run at x 3 of length 1.
            while (x < width_) {
                const int b = alpha_at(o, x);
                if (b == 0 || (b == 255) != run.opaque) {
                    break;
                }
                ++x;
            }
            const std::uint8_t* first = o + step * run.x;
            // Opaque runs are stored as packed R,G,B, 3 bytes a pixel, so paste can copy them with
            // one memcpy. From 4-channel input the alpha byte is dropped one pixel at a time.
            if (run.opaque && step == 3) {
                run.offset = opaque_.size();
                opaque_.insert(opaque_.end(), first, o + 3 * x);
            } else if (run.opaque) {
                run.offset = opaque_.size();
                for (const std::uint8_t* p = first; p != o + 4 * x; p += 4) {
                    opaque_.insert(opaque_.end(), p, p + 3);
                }
            } else {
                // Blended runs keep R,G,B,A, because blend_over needs each pixel's alpha.
                run.offset = blended_.size();
                blended_.insert(blended_.end(), first, o + 4 * x);
            }
            run.length = x - run.x;
            runs_.push_back(run);
        }
    }
    // The end marker makes row_runs_[y + 1] valid for the last row as well.
    row_runs_.push_back(runs_.size());
}

void PreparedOverlay::paste(cv::Mat& frame, int x, int y) const {
    check_frame(frame);
    const cv::Rect part = visible_part(frame, width_, height_, x, y);
    if (part.empty()) {
        return;
    }
    // Columns in overlay coordinates. Each run is trimmed to [left, right) before anything is
    // drawn.
    const int left = part.x;
    const int right = part.x + part.width;
    for (int r = part.y; r < part.y + part.height; ++r) {
        std::uint8_t* frame_row = frame.ptr<std::uint8_t>(r + y);
        for (std::size_t i = row_runs_[static_cast<std::size_t>(r)];
             i < row_runs_[static_cast<std::size_t>(r) + 1]; ++i) {
            const Run& run = runs_[i];
            const int c0 = std::max(run.x, left);
            const int c1 = std::min(run.x + run.length, right);
            if (c0 >= c1) {
                continue;
            }
            std::uint8_t* f = frame_row + 3 * static_cast<std::ptrdiff_t>(c0 + x);
            // The number of pixels cut from the run's left side, which gives the offset into its
            // stored bytes.
            const std::size_t skip = static_cast<std::size_t>(c0 - run.x);
            if (run.opaque) {
                std::memcpy(f, opaque_.data() + run.offset + 3 * skip,
                            3 * static_cast<std::size_t>(c1 - c0));
                continue;
            }
            const std::uint8_t* o = blended_.data() + run.offset + 4 * skip;
            for (int c = c0; c < c1; ++c, o += 4, f += 3) {
                blend_over(f, o);
            }
        }
    }
}

}  // namespace lumora
