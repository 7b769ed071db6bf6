#include "platform/i420.h"

#include <opencv2/imgproc.hpp>

namespace lumora {

std::size_t i420_frame_size(int width, int height) {
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3 / 2;
}

void rgb_to_i420(const cv::Mat& rgb, cv::Mat& out) {
    cv::cvtColor(rgb, out, cv::COLOR_RGB2YUV_I420);
}

}  // namespace lumora
