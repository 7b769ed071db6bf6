#include "platform/i420.h"

#include <algorithm>
#include <cstring>
#include <opencv2/imgproc.hpp>

namespace lumora {
namespace {

// OpenCV hands a conversion of this many pixels or more to its thread pool, whose threads spin
// after every job: at 25 frames per second that costs more CPU than the conversion itself.
// Smaller bands run on the calling thread.
constexpr int kPooledPixels = 320 * 240;

}  // namespace

std::size_t i420_frame_size(int width, int height) {
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3 / 2;
}

void rgb_to_i420(const cv::Mat& rgb, cv::Mat& out) {
    const int width = rgb.cols;
    const int height = rgb.rows;
    // Even, so that each band holds whole rows of chroma samples.
    const int band_rows = width > 0 ? (kPooledPixels - 1) / width / 2 * 2 : 0;
    if (static_cast<long long>(width) * height < kPooledPixels || band_rows < 2) {
        cv::cvtColor(rgb, out, cv::COLOR_RGB2YUV_I420);
        return;
    }
    CV_Assert(rgb.type() == CV_8UC3 && height % 2 == 0);
    out.create(height * 3 / 2, width, CV_8UC1);
    const std::size_t luma_size = static_cast<std::size_t>(width) * height;
    const std::size_t chroma_size = luma_size / 4;
    uchar* const y_plane = out.data;
    uchar* const u_plane = y_plane + luma_size;
    uchar* const v_plane = u_plane + chroma_size;
    cv::Mat band_i420;
    for (int top = 0; top < height; top += band_rows) {
        const int rows = std::min(band_rows, height - top);
        cv::cvtColor(rgb.rowRange(top, top + rows), band_i420, cv::COLOR_RGB2YUV_I420);
        const std::size_t band_luma = static_cast<std::size_t>(width) * rows;
        const std::size_t band_chroma = band_luma / 4;
        const std::size_t chroma_offset = static_cast<std::size_t>(width / 2) * (top / 2);
        std::memcpy(y_plane + static_cast<std::size_t>(width) * top, band_i420.data, band_luma);
        std::memcpy(u_plane + chroma_offset, band_i420.data + band_luma, band_chroma);
        std::memcpy(v_plane + chroma_offset, band_i420.data + band_luma + band_chroma, band_chroma);
    }
}

}  // namespace lumora
