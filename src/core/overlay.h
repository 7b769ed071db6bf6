#pragma once

#include <QPoint>
#include <QPointF>
#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

namespace lumora {

// The integer part of a real number, toward zero (-10.7 gives -10), held within +-1e9 so that
// the conversion stays defined; NaN gives 0.
int integer_part(double value);

// The pixel position of an overlay's top-left corner: the integer parts, toward zero, of
// cam_width x fraction.x and cam_height x fraction.y (-0.05 x 1280 gives -64). Products beyond
// +-1e9 are held there, far outside any frame.
QPoint overlay_position(int cam_width, int cam_height, QPointF fraction);

// The part of an overlay of width x height with its top-left corner at (x, y) that lies in the
// frame, in overlay coordinates; empty when nothing does. Any ints, without overflow.
cv::Rect visible_part(const cv::Mat& frame, int width, int height, int x, int y);

// Lays overlay (CV_8UC4 straight R,G,B,A, or CV_8UC3 taken as opaque) over the CV_8UC3 frame
// with its top-left corner at (x, y): each colour channel becomes
// round((frame x (255 - alpha) + overlay x alpha) / 255). What falls outside the frame is cut
// off. Throws std::invalid_argument for other types.
void paste_over(cv::Mat& frame, const cv::Mat& overlay, int x, int y);

// The same pixels as paste_over of overlay scaled to width x height as scaled_nearest scales a
// picture (Qt's fast scaling), in one pass: only the pixels that land in the frame are sampled
// and nothing of the scaled size is made, so the cost follows the frame whatever the size.
// Nothing is drawn for a size below one pixel. Throws std::invalid_argument as paste_over.
void paste_scaled(cv::Mat& frame, const cv::Mat& overlay, int width, int height, int x, int y);

// An overlay prepared once for pasting many times: the same pixels as paste_over, at a cost
// that follows the overlay's visible pixels rather than its box. Each row is kept as runs of
// fully opaque pixels (copied) and of partly transparent ones (blended); fully transparent
// pixels are dropped. Text images are mostly transparent or opaque, with blending only at the
// anti-aliased edges.
class PreparedOverlay {
public:
    PreparedOverlay() = default;
    explicit PreparedOverlay(const cv::Mat& overlay);  // CV_8UC4, CV_8UC3 or empty

    int width() const { return width_; }
    int height() const { return height_; }
    void paste(cv::Mat& frame, int x, int y) const;

private:
    struct Run {
        int x = 0;  // first column
        int length = 0;
        bool opaque = false;     // R,G,B in opaque_, else R,G,B,A in blended_
        std::size_t offset = 0;  // index of the run's first byte in its buffer
    };
    int width_ = 0;
    int height_ = 0;
    std::vector<std::size_t> row_runs_;  // runs of row y: row_runs_[y] .. row_runs_[y + 1] - 1
    std::vector<Run> runs_;
    std::vector<std::uint8_t> opaque_;
    std::vector<std::uint8_t> blended_;
};

}  // namespace lumora
