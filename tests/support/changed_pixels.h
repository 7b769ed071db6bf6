#pragma once

#include <opencv2/core.hpp>
#include <vector>

namespace lumora {

// Whether every pixel in which the CV_8UC3 frames a and b (of one size) differ lies inside one of
// the rectangles, which may reach past the frame.
inline bool differs_only_inside(const cv::Mat& a, const cv::Mat& b,
                                const std::vector<cv::Rect>& rects) {
    cv::Mat difference;
    cv::absdiff(a, b, difference);
    cv::Mat differs;
    cv::reduce(difference.reshape(1, a.rows * a.cols), differs, 1, cv::REDUCE_MAX);
    differs = differs.reshape(1, a.rows);
    for (const cv::Rect& rect : rects) {
        differs(rect & cv::Rect(0, 0, a.cols, a.rows)).setTo(0);
    }
    return cv::countNonZero(differs) == 0;
}

}  // namespace lumora
