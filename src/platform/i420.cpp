#include "platform/i420.h"

#include <libyuv/convert.h>

#include <stdexcept>

namespace lumora {

std::size_t i420_frame_size(int width, int height) {
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3 / 2;
}

void rgb_to_i420(const cv::Mat& rgb, cv::Mat& out) {
    const int width = rgb.cols;
    const int height = rgb.rows;
    if (rgb.type() != CV_8UC3 || width % 2 != 0 || height % 2 != 0) {
        throw std::invalid_argument("rgb_to_i420: the frame must be 8-bit RGB of even size");
    }
    out.create(height * 3 / 2, width, CV_8UC1);
    if (rgb.empty()) {
        return;
    }
    const std::size_t luma_size = static_cast<std::size_t>(width) * height;
    uchar* const y_plane = out.data;
    uchar* const u_plane = y_plane + luma_size;
    uchar* const v_plane = u_plane + luma_size / 4;
    // libyuv's "RAW" is R, G, B in memory order. It runs on the calling thread with the CPU's
    // vector instructions; its matrix is BT.601 limited range, and each chroma sample is the
    // mean of its 2x2 pixels.
    if (libyuv::RAWToI420(rgb.data, static_cast<int>(rgb.step[0]), y_plane, width, u_plane,
                          width / 2, v_plane, width / 2, width, height) != 0) {
        throw std::runtime_error("rgb_to_i420: the conversion failed");
    }
}

}  // namespace lumora
