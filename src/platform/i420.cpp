#include "platform/i420.h"

#include <libyuv/convert.h>

#include <stdexcept>

namespace lumora {

std::size_t i420_frame_size(int width, int height) {
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3 / 2;
}

namespace {

void check_frame(const cv::Mat& rgb) {
    if (rgb.type() != CV_8UC3 || rgb.cols % 2 != 0 || rgb.rows % 2 != 0) {
        throw std::invalid_argument("rgb_to_i420: the frame must be 8-bit RGB of even size");
    }
}

// Converts the part of rgb inside `area` (even corners, inside the frame) into the planes of
// out, a frame-sized I420 buffer. Each 2x2 block lies wholly inside or outside an area with
// even corners, so an area's samples are exactly those the whole frame's conversion makes.
void convert_area(const cv::Mat& rgb, cv::Rect area, cv::Mat& out) {
    const int width = rgb.cols;
    const std::size_t luma_size = static_cast<std::size_t>(width) * rgb.rows;
    uchar* const y_plane = out.data;
    uchar* const u_plane = y_plane + luma_size;
    uchar* const v_plane = u_plane + luma_size / 4;
    const std::size_t chroma_offset =
        static_cast<std::size_t>(area.y / 2) * (width / 2) + area.x / 2;
    // libyuv's "RAW" is R, G, B in memory order. It runs on the calling thread with the CPU's
    // vector instructions; its matrix is BT.601 limited range, and each chroma sample is the
    // mean of its 2x2 pixels.
    if (libyuv::RAWToI420(rgb.ptr<uchar>(area.y) + 3 * static_cast<std::size_t>(area.x),
                          static_cast<int>(rgb.step[0]),
                          y_plane + static_cast<std::size_t>(area.y) * width + area.x, width,
                          u_plane + chroma_offset, width / 2, v_plane + chroma_offset, width / 2,
                          area.width, area.height) != 0) {
        throw std::runtime_error("rgb_to_i420: the conversion failed");
    }
}

}  // namespace

void rgb_to_i420(const cv::Mat& rgb, cv::Mat& out) {
    check_frame(rgb);
    out.create(rgb.rows * 3 / 2, rgb.cols, CV_8UC1);
    if (!rgb.empty()) {
        convert_area(rgb, cv::Rect(0, 0, rgb.cols, rgb.rows), out);
    }
}

void update_i420(const cv::Mat& rgb, const std::vector<cv::Rect>& changed, cv::Mat& i420) {
    check_frame(rgb);
    if (i420.rows != rgb.rows * 3 / 2 || i420.cols != rgb.cols || i420.type() != CV_8UC1 ||
        !i420.isContinuous() || rgb.empty()) {
        rgb_to_i420(rgb, i420);
        return;
    }
    const cv::Rect frame(0, 0, rgb.cols, rgb.rows);
    for (const cv::Rect& rect : changed) {
        const cv::Rect inside = rect & frame;
        if (inside.empty()) {
            continue;
        }
        // Widened outward to even corners; the frame's own size is even, so it stays inside.
        const int left = inside.x & ~1;
        const int top = inside.y & ~1;
        const int right = (inside.x + inside.width + 1) & ~1;
        const int bottom = (inside.y + inside.height + 1) & ~1;
        convert_area(rgb, cv::Rect(left, top, right - left, bottom - top), i420);
    }
}

}  // namespace lumora
